// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of tervu12, the input split on NUL bytes into arguments:
// the parser must never crash, and an accepted command line must hold
// together.
#include "program/CommandLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

std::vector<std::string> SplitOnNul(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args;
    if (size == 0)
        return args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(current);
    return args;
}

bool IsPortName(const std::string& name)
{
    return name.size() == 4 && name.compare(0, 3, "COM") == 0 && name[3] >= '1' && name[3] <= '9';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::string> args = SplitOnNul(data, size);
    const tervu::program::ParseResult result = tervu::program::ParseCommandLine(args);
    if (!result.Error.isEmpty())
        return 0;

    const tervu::program::Options& o = result.Opts;
    Require(!(o.Read && o.Record));
    Require(!(o.ListPorts && (o.Read || o.Record)));
    const bool view = !o.View.File.isEmpty();
    if (o.Interval || o.Timestamps)
        Require(o.Record.has_value());
    if (!o.Output.isEmpty() || o.UserLocale)
        Require(o.Record.has_value() || view);
    if (view) {
        Require(!o.Record && !o.Read && !o.ListPorts && !o.Append);
        Require((!o.View.Png.isEmpty()) + (!o.View.Pdf.isEmpty()) + (!o.Output.isEmpty()) + o.View.Stats == 1);
    } else {
        Require(!o.View.From && !o.View.To && !o.View.Channels && o.View.Png.isEmpty() && o.View.Pdf.isEmpty() &&
                !o.View.Stats);
    }
    for (const auto& [name, device] : o.Ports) {
        Require(IsPortName(name));
        Require(!device.empty());
    }
    for (const auto& [name, choice] : o.Adapters) {
        Require(IsPortName(name));
        // A settle time belongs to a kind named by hand, one that opens.
        Require(!choice.SettleMs || (!choice.Auto && *choice.SettleMs >= 0 && *choice.SettleMs <= 1000
                                     && tervu::link::RuleFor(choice.Kind).Opens && !choice.FtdiSync));
        Require(!choice.FtdiSync || (!choice.Auto && choice.Kind == tervu::link::AdapterKind::Ftdi));
        Require(choice.Auto || tervu::link::KindFromName(tervu::link::KindName(choice.Kind)) == choice.Kind);
    }
    if (!o.Simulate)
        Require(o.SimulateList.empty());
    Require(!args.empty() || (!o.Help && !o.Version && !o.Read && !o.Simulate));
    return 0;
}
