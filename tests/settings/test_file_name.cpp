// SPDX-License-Identifier: GPL-3.0-or-later
// File names from the command line keep their bytes through QString.
#include "settings/FileName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tervu::settings::FileNameBytes;
using tervu::settings::FileNameFrom;
using tervu::settings::ShownFileName;

TEST(FileName, TheBytesComeBackAsGiven)
{
    struct Case {
        const char* Name;
        std::string Bytes;
        const char* Shown;
    };
    const std::vector<Case> cases{
        {"ASCII", "/tmp/m.tsv", "/tmp/m.tsv"},
        {"UTF-8", "/home/\xC5\x81ukasz/Messung \xC3\xBC.tsv", "/home/\xC5\x81ukasz/Messung \xC3\xBC.tsv"},
        {"four-byte UTF-8", "\xF0\x9F\x94\x8C.txt", "\xF0\x9F\x94\x8C.txt"},
#ifndef _WIN32
        {"Latin-1 bytes", "bad\xff\xfe.txt", "bad\\xff\\xfe.txt"},
        {"a cut sequence", "cut\xC3", "cut\\xc3"},
        {"an encoded surrogate", "s\xED\xB2\x80.txt", "s\\xed\\xb2\\x80.txt"},
        {"control characters", "a\x1b[2Jb\n", "a\\x1b[2Jb\\x0a"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString name = FileNameFrom(c.Bytes);
        EXPECT_EQ(FileNameBytes(name).toStdString(), c.Bytes);
        EXPECT_EQ(ShownFileName(name).toStdString(), c.Shown);
    }
    // Valid text is the text itself, for every QString use of it.
    EXPECT_EQ(FileNameFrom("/home/\xC5\x81ukasz"), QStringLiteral(u"/home/Łukasz"));
}

} // namespace
