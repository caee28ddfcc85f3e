// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmarks of the link, the live overview, the diagrams, the exports and
// the sampling timer. The window benchmarks need a QApplication, so this main
// replaces the one the benchmark library offers.
#include "bench/window/BenchWindow.h"
#include "bench/window/ViewerBench.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The window goes before the application that its widgets need.
    tervu::bench::ReleaseWindow();
    tervu::bench::ReleaseViewerDay();
    return 0;
}
