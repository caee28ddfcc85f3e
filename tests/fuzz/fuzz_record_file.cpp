// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as a recording: the reader must never crash or hang, and what it
// reads must hold together: times that never go back, readings in range,
// and cuts that are the input's own bytes and read back as the same rows.
#include "recordfile/Decimate.h"
#include "recordfile/RecordFile.h"
#include "recordfile/SaveText.h"
#include "recordfile/Statistics.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace tervu::recordfile;

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Refusal refusal;
    const std::unique_ptr<RecordFile> file = RecordFile::FromBytes(bytes, QStringLiteral("fuzz"), refusal);
    if (!file) {
        Require(refusal.Message.startsWith(QStringLiteral("fuzz: ")) && !refusal.Message.contains(u'\n'));
        return 0;
    }
    const Recording& r = file->Data();
    const std::int64_t rows = r.RowCount();
    for (std::int64_t i = 0; i < rows; ++i) {
        if (i > 0)
            Require(r.TimeMs(i) > r.TimeMs(i - 1) || (r.GetKind() == Kind::Time && r.TimeMs(i) == r.TimeMs(i - 1)));
        for (int c = 0; c < r.ChannelCount(); ++c)
            Require(r.Reading(i, c) <= FullScale || r.Reading(i, c) == NoReading);
    }
    for (const QString& line : file->Report().Messages(QStringLiteral("fuzz")))
        Require(!line.contains(u'\n'));

    // The whole cut: the header, then the input from the first row to the
    // end of the last, and it reads back as as many rows.
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QString error;
    Require(file->WriteRows(0, rows, out, error));
    Require(out.data().startsWith(file->HeaderBytes()));
    if (rows > 0) {
        const std::int64_t from = *file->RowStart(0);
        const std::int64_t to = *file->RowEnd(rows - 1);
        Require(out.data().mid(file->HeaderBytes().size()) == bytes.mid(from, to - from));
        Refusal again;
        const std::unique_ptr<RecordFile> back = RecordFile::FromBytes(out.data(), QStringLiteral("fuzz"), again);
        Require(back && back->Data().RowCount() == rows);
        // A cut in the middle.
        QBuffer part;
        part.open(QIODevice::WriteOnly);
        Require(file->WriteRows(rows / 3, rows / 3 + (rows + 1) / 2, part, error));
    }

    // Drawing and statistics over any range.
    const double t0 = rows > 0 ? static_cast<double>(r.FirstMs()) - 5 : 0;
    const double t1 = rows > 0 ? static_cast<double>(r.LastMs()) + 5 : 1000;
    for (int c = 0; c < r.ChannelCount(); ++c) {
        const std::vector<Column> cols = Decimate(r, c, t0, t1, 37);
        for (const Column& col : cols)
            Require(col.Empty || col.Min <= col.Max);
        const ChannelStats s = ComputeStats(r, c, 0, rows);
        Require(s.Samples <= rows && (s.Samples == 0 || (s.Min <= s.Mean + 1e-9 && s.Mean <= s.Max + 1e-9)));
    }
    (void)RowsAsText(r, 0, std::min<std::int64_t>(rows, 50));
    return 0;
}
