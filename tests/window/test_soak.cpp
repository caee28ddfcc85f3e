// SPDX-License-Identifier: GPL-3.0-or-later
// Long runs that show resident memory stays flat. Skipped unless TERVU_SOAK
// is set, because they take a minute; the full test script sets it.
#include "settings/AppSettings.h"
#include "window/Tervu.h"
#include "recording/XYRecording.h"
#include "link/simulated/SimulatedBox.h"
#include "link/Tervuhard.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

long ResidentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

TEST(Soak, OverviewAndXYTicksLeaveResidentMemoryFlat)
{
    const char* env = std::getenv("TERVU_SOAK");
    if (env == nullptr)
        GTEST_SKIP() << "set TERVU_SOAK=<ticks> to run";
    const long ticks = std::max(20000L, std::atol(env));

    QTemporaryDir dir;
    tervu::link::SimulatedBox box;
    Tervuhard::InstallPlatform(&box);
    {
        TForm1 form(tervu::settings::AppSettings(dir.filePath(QStringLiteral("TERVU812.INI"))));
        form.show();
        form.Button2Click();
        const auto run = [&form](long n) {
            for (long i = 0; i < n; ++i) {
                form.Timer1Timer();
                form.xytimerTimer();
                if (i % 100 == 0)
                    QCoreApplication::processEvents();
            }
        };
        run(10000); // warm-up: caches, fonts and the X-Y memory's pages
        const long before = ResidentKiB();
        run(ticks - 10000);
        const long after = ResidentKiB();
        ASSERT_GT(before, 0);
        RecordProperty("rss_before_kib", static_cast<int>(before));
        RecordProperty("rss_after_kib", static_cast<int>(after));
        std::printf("resident memory: %ld KiB after warm-up, %ld KiB after %ld ticks\n", before, after, ticks);
        EXPECT_LT(after - before, 2048) << "resident memory grew by " << (after - before) << " KiB";
    }
    Tervuhard::ClosePort();
    Tervuhard::InstallPlatform(nullptr);
}

} // namespace
