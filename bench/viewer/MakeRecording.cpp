// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a long recording in --record's format for the viewer's benchmarks:
//   tervu_make_recording OUT HOURS INTERVAL_MS [--timestamps]
// Eight slow waves with noise, made with the program's own line formatter;
// an hour in, ten seconds of missed samples.
#include "recording/TimeExport.h"

#include <QTimeZone>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Builds the text in memory and writes it out in blocks, the remainder after the loop. The start
// time and the noise seed are fixed, so the same arguments give the same rows.
int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUT HOURS INTERVAL_MS [--timestamps]\n", argv[0]);
        return 2;
    }
    const double hours = std::atof(argv[2]);
    const long interval = std::atol(argv[3]);
    const bool timestamps = argc > 4 && std::strcmp(argv[4], "--timestamps") == 0;
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || interval <= 0)
        return 1;
    // Truncated, and the end itself gets no row: 1 hour at 20 ms gives 180000 rows, the last at
    // 3599980 ms.
    const auto rows = static_cast<long long>(hours * 3600000.0 / static_cast<double>(interval));
    // A fixed offset of one hour from UTC, so no daylight-saving change disturbs the wall times.
    const QDateTime start(QDate(2027, 1, 4), QTime(6, 0), QTimeZone(3600));
    const tervu::recording::TimeColumns columns{QLocale::c(), timestamps};
    QString text = tervu::recording::TimeHeader(timestamps) + QLatin1String(tervu::recording::TimeExportLineEnd);
    std::uint32_t noise = 12345;
    for (long long i = 0; i < rows; ++i) {
        const long long ms = i * interval;
        // The index still advances, so later rows keep their true times; at 1000 ms the ten rows
        // 3600 to 3609 are missing.
        if (ms >= 3600000 && ms < 3610000)
            continue;
        tervu::recording::TimeRow row{std::chrono::milliseconds(ms), {}, {}};
        if (timestamps)
            row.Wall = start.addMSecs(ms);
        for (int c = 0; c < 8; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double wave = std::sin(static_cast<double>(ms) / (900000.0 * (c + 1)) + c);
            // The top four noise bits give 0 to 15, shifted to -8 to 7; with the wave's 548 to
            // 3548 the value stays within 540 to 3555.
            const int v = static_cast<int>(2048 + 1500 * wave) + static_cast<int>(noise >> 28) - 8;
            row.Readings[static_cast<std::size_t>(c)] = std::clamp(v, 0, 4095);
        }
        tervu::recording::AppendTimeLine(text, row, columns);
        text += QLatin1String(tervu::recording::TimeExportLineEnd);
        // Flushing past 4194304 characters keeps memory bounded however long the recording is.
        if (text.size() > (1 << 22)) {
            const QByteArray bytes = text.toUtf8();
            std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), out);
            text.clear();
        }
    }
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), out);
    return std::fclose(out) == 0 ? 0 : 1;
}
