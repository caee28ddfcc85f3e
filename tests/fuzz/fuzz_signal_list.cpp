// SPDX-License-Identifier: GPL-3.0-or-later
// Signal lists as given to --simulate ("0,1,sine,,4095"): the parser must
// never crash, must leave the set alone and explain itself when it refuses a
// list, and what it accepts must give readings in 0..4095.
#include "link/simulated/SimulatedBox.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using tervu::link::Signal;
using tervu::link::SignalSet;

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

bool Same(const Signal& a, const Signal& b)
{
    return a.Shape == b.Shape && a.Level == b.Level && a.Low == b.Low && a.High == b.High
        && a.PeriodMs == b.PeriodMs && a.Seed == b.Seed;
}

bool Same(const SignalSet& a, const SignalSet& b)
{
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!Same(a[i], b[i]))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string list(reinterpret_cast<const char*>(data), size);
    const SignalSet before = tervu::link::DefaultSignals();
    SignalSet set = before;
    std::string error = "left over";

    if (!tervu::link::ParseSignalList(list, set, error)) {
        Require(!error.empty() && error != "left over");
        Require(Same(set, before));
        return 0;
    }
    Require(error.empty());
    for (const Signal& s : set) {
        for (const double t : {0.0, 1.0, 999.5, 123456.0, -5.0}) {
            const int reading = s.ReadingAt(t);
            Require(reading >= 0 && reading <= 4095);
        }
    }
    // The same list over its own result changes nothing more.
    SignalSet again = set;
    Require(tervu::link::ParseSignalList(list, again, error));
    Require(Same(again, set));
    return 0;
}
