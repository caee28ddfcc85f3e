// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a settings file of the largest size taken for one: a [Ports]
// section of 1 MiB, every key a new one, as a file grown by hand or by a
// script might be. Every start reads it.
#include "settings/IniFile.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string LargePortsSection()
{
    std::string text = "[Ports]\n";
    for (int n = 0; text.size() + 40 < tervu::settings::ini::MaxTextSize; ++n)
        text += "COM" + std::to_string(n + 10) + "=/dev/serial/by-id/x" + std::to_string(n) + "\n";
    return text;
}

void BM_LargePortsSection(benchmark::State& state)
{
    const std::string text = LargePortsSection();
    std::size_t keys = 0;
    for (auto _ : state) {
        const auto entries = tervu::settings::ini::Entries(text, "Ports");
        keys = entries.size();
        benchmark::DoNotOptimize(entries.data());
    }
    state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_LargePortsSection)->Unit(benchmark::kMillisecond);

} // namespace
