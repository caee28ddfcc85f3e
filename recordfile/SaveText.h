// SPDX-License-Identifier: GPL-3.0-or-later
// A range of a recording written out as the time page's text again (header,
// rows ending in CR LF), for a recording that has no file of its own (the
// window's running one). A file's rows are cut byte for byte instead
// (RecordFile::WriteRows).
#pragma once

#include "recordfile/Recording.h"

#include <QLocale>
#include <QString>

#include <cstdint>

namespace tervu::recordfile {

// Rows [first, last); times as each session has them, Zeit where the
// recording has wall-clock times.
QString RowsAsText(const Recording& recording, std::int64_t first, std::int64_t last,
                   const QLocale& locale = QLocale::c());

} // namespace tervu::recordfile
