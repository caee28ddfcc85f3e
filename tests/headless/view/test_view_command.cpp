// SPDX-License-Identifier: GPL-3.0-or-later
// tervu12 --view as a script runs it: the cut byte for byte, the statistics
// against figures worked out here from the rows, pictures, and the bad
// files with their one line and exit status.
#include "recording/TimeExport.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

// Runs the tervu12 program as a child process on recordings written into a temporary folder, and
// compares exit status, messages, statistics and output files with what the tests expect.
// Recording builds the text of a recording from the values of Reading, Write puts bytes on disk,
// and View starts the child and hands back its RunResult. Since Reading depends only on row and
// channel, a test can compute the expected figures again without parsing a file. Each test makes
// its own TempDir, so the files of one cannot disturb another.
std::string Tervu12()
{
    // An unset and an empty variable both give an empty array here; the program is then looked for
    // in the folder above the test's own.
    const QByteArray dir = qgetenv("TERVU_TEST_BINARY_DIR");
    const std::string base = dir.isEmpty()
                                 ? QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath().toStdString()
                                 : dir.toStdString();
    return base + "/tervu12";
}

std::vector<std::string> Environment()
{
    // The offscreen platform lets Qt draw the pictures without a display, and the fixed locale
    // keeps the output independent of the machine's settings.
    return ChildEnvironment({{"QT_QPA_PLATFORM", "offscreen"}, {"LC_ALL", "C.UTF-8"}},
                            [](const std::string&) { return false; });
}

RunResult View(const TempDir& dir, std::vector<std::string> args)
{
    // The list is taken by value, so putting the program's path in front leaves the caller's
    // arguments as they were.
    args.insert(args.begin(), Tervu12());
    return RunChild(args, Environment(), dir.Path());
}

int Reading(int i, int c)
{
    // Stays within 0 to 4095, as the sine swings 2047.5 around 2047.5, and the channel shifts the
    // phase by one radian so that no two columns are alike. Row 0 of channel 0 is 2047.5, which
    // lround takes up to 2048.
    return static_cast<int>(std::lround(2047.5 + 2047.5 * std::sin(i * 0.01 + c)));
}

// n rows at 20 ms in --record's format, with Zeit.
std::string Recording(int n, int skipFrom = -1)
{
    QString text = tervu::recording::TimeHeader(true) + QLatin1String(tervu::recording::TimeExportLineEnd);
    // A fixed date with a fixed offset of one hour: the Zeit column comes out the same in whatever
    // time zone the test runs.
    const QDateTime start(QDate(2027, 1, 4), QTime(6, 0), QTimeZone(3600));
    for (int i = 0; i < n; ++i) {
        // Leaves out ten rows while the time runs on, so the file has a gap: with 700 the rows 700
        // to 709, 14.00 s to 14.18 s, are missing. The default of -1 leaves out none.
        if (skipFrom >= 0 && i >= skipFrom && i < skipFrom + 10)
            continue;
        tervu::recording::TimeRow row{std::chrono::milliseconds(i * 20), {}, start.addMSecs(i * 20)};
        for (int c = 0; c < 8; ++c)
            row.Readings[static_cast<std::size_t>(c)] = Reading(i, c);
        tervu::recording::AppendTimeLine(text, row, {QLocale::c(), true});
        // The last row gets its line end too; without it the recording would count as cut off in
        // its last line.
        text += QLatin1String(tervu::recording::TimeExportLineEnd);
    }
    return text.toStdString();
}

std::string Write(const TempDir& dir, const std::string& name, const std::string& bytes)
{
    const std::string path = (dir.Path() / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // The length is given, so NUL bytes such as those of data.bin reach the disk as well.
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

TEST(ViewCommand, OutputCutsTheRangeByteForByte)
{
    TempDir dir;
    // 2000 rows reach from 0 to 39.98 s. The gap at 14 s lies inside the range cut out below, so
    // both outputs have to carry it over as it is.
    const std::string text = Recording(2000, 700);
    const std::string in = Write(dir, "in.txt", text);
    const std::string whole = (dir.Path() / "whole.txt").string();
    // With neither --from nor --to the output must equal the input to the last byte.
    RunResult r = View(dir, {"--view", in, "--output", whole});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(ReadFile(whole), text);

    // 10 s to 20 s, both ends included: rows 500 to 1000, less the missed ones.
    const std::string part = (dir.Path() / "part.txt").string();
    r = View(dir, {"--view", in, "--from", "10", "--to", "20", "--output", part});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const std::size_t header = text.find('\n') + 1;
    // The tabs on both sides make this the whole t/s field, so 10.02 does not match; no reading
    // can, as they end at 4.095.
    const std::size_t from = text.find("\t10\t");
    // One past the line end of the row at 20 s, so that this row belongs to the expected cut.
    const std::size_t to = text.find('\n', text.find("\t20\t")) + 1;
    ASSERT_NE(from, std::string::npos);
    // Zeit stands before t/s, so the match is in the middle of its line; go back to where the line
    // starts.
    const std::size_t lineStart = text.rfind('\n', from) + 1;
    EXPECT_EQ(ReadFile(part), text.substr(0, header) + text.substr(lineStart, to - lineStart));

    // An existing file is kept, and the recording is never its own output.
    r = View(dir, {"--view", in, "--output", part});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.Err, "tervu12: --output: " + part + " exists; give --overwrite to replace it\n");
    // Even --overwrite does not allow this one, and the recording must be unchanged afterwards.
    r = View(dir, {"--view", in, "--output", in, "--overwrite"});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.Err, "tervu12: --output: " + in + " is the recording being read\n");
    EXPECT_EQ(ReadFile(in), text);
}

TEST(ViewCommand, StatsAreThoseOfTheRows)
{
    TempDir dir;
    const std::string in = Write(dir, "in.txt", Recording(3000));
    // The channel list mixes a single number and a range: 2,5-6 means channels 2, 5 and 6.
    const RunResult r = View(dir, {"--view", in, "--from", "5", "--to", "40", "--channels", "2,5-6", "--stats"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    std::string expected = "Kanal\tMin/V\tMax/V\tMittel/V\tEffektiv/V\tSpitze-Spitze/V\tWerte\n";
    for (const int channel : {2, 5, 6}) {
        // Start values far outside 0 to 4.095 V, so the first row replaces both.
        double lo = 1e9, hi = -1e9, sum = 0, sq = 0;
        int n = 0;
        // 5 s / 20 ms is row 250 and 40 s / 20 ms is row 2000; with both ends counted that makes
        // 1751 values.
        for (int i = 250; i <= 2000; ++i) { // 5 s to 40 s at 20 ms
            // Channels count from 1 on the command line but from 0 in Reading, which gives
            // millivolts.
            const double v = Reading(i, channel - 1) / 1000.0;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            sum += v;
            sq += v * v;
            ++n;
        }
        char line[200];
        // Effektiv is the root of the mean square, with the direct part left in. The two averages
        // have four decimals; the others are whole millivolts and need three.
        std::snprintf(line, sizeof line, "Ch%d\t%.3f\t%.3f\t%.4f\t%.4f\t%.3f\t%d\n", channel, lo, hi, sum / n,
                      std::sqrt(sq / n), hi - lo, n);
        expected += line;
    }
    EXPECT_EQ(r.Out, expected);
    // A recording without damage gives no message at all.
    EXPECT_EQ(r.Err, "");
}

TEST(ViewCommand, PngAndPdf)
{
    TempDir dir;
    // The missing rows 2000 to 2009 make the drawing cope with a gap as well.
    const std::string in = Write(dir, "in.txt", Recording(5000, 2000));
    const std::string png = (dir.Path() / "out.png").string();
    RunResult r = View(dir, {"--view", in, "--png", png});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // A file that QImage cannot decode gives a null image of size 0 x 0, so the size check also
    // proves that the picture is readable.
    const QImage image(QString::fromStdString(png));
    EXPECT_EQ(image.size(), QSize(1600, 900));
    const std::string pdf = (dir.Path() / "out.pdf").string();
    r = View(dir, {"--view", in, "--pdf", pdf, "--channels", "1"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(ReadFile(pdf).substr(0, 5), "%PDF-");
}

// A Linux name is bytes: one that is not UTF-8 is read and written as
// itself, not as another file with U+FFFD in its name.
TEST(ViewCommand, NamesThatAreNotUtf8KeepTheirBytes)
{
    TempDir dir;
    const std::string text = Recording(200);
    // The byte 0xFF occurs nowhere in valid UTF-8. The dot after it is no hex digit and so ends
    // the escape.
    const std::string in = Write(dir, "in\xff.txt", text);
    const std::string cut = (dir.Path() / "cut\xfe.txt").string();
    RunResult r = View(dir, {"--view", in, "--output", cut});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(ReadFile(cut), text);
    const std::string png = (dir.Path() / "bild\xff.png").string();
    r = View(dir, {"--view", in, "--png", png});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // The PNG signature has one byte before its three letters.
    EXPECT_EQ(ReadFile(png).substr(1, 3), "PNG");
    const std::string pdf = (dir.Path() / "seite\xff.pdf").string();
    r = View(dir, {"--view", in, "--pdf", pdf});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(ReadFile(pdf).substr(0, 5), "%PDF-");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        if (entry.path().extension() != ".txt" || entry.path().filename().string().find('\xfe') != std::string::npos
            || entry.path().filename().string().find('\xff') != std::string::npos)
            names.push_back(entry.path().filename().string()); // not the child's stdout.txt and stderr.txt
    // A directory is listed in no particular order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bild\xff.png", "cut\xfe.txt", "in\xff.txt", "seite\xff.pdf"}))
        << "no stray temporary file, no name changed";

    // Through a symbolic link to a file not yet there, as QSaveFile writes:
    // the link stays, the file it names is made, and later keeps its mode.
    const std::filesystem::path sub = dir.Path() / "ab";
    // A folder of its own, so that the entries can be counted at the end.
    std::filesystem::create_directory(sub);
    const std::filesystem::path link = sub / "verweis\xff.txt";
    // A relative target is resolved from the folder of the link, so this leads back into ab, to a
    // file that does not exist yet.
    std::filesystem::create_symlink("../ab/ziel\xff.txt", link);
    r = View(dir, {"--view", in, "--output", link.string()});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // is_symlink looks at the link itself; a file renamed over it would fail here.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(sub / "ziel\xff.txt"), text);
    ::chmod((sub / "ziel\xff.txt").c_str(), 0640);
    // Rows 0 to 50 of 200 remain, so the smaller size checked below shows that the contents were
    // replaced.
    r = View(dir, {"--view", in, "--to", "1", "--output", link.string(), "--overwrite"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    struct stat st {};
    ASSERT_EQ(::stat((sub / "ziel\xff.txt").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions set by chmod.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_LT(ReadFile(sub / "ziel\xff.txt").size(), text.size());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sub), std::filesystem::directory_iterator()), 2)
        << "no temporary file left beside it";

    // The checks on the output go by the same bytes, and messages show a stray byte as \xNN.
    const std::string shownDir = dir.Path().string();
    r = View(dir, {"--view", in, "--png", png});
    EXPECT_EQ(r.ExitCode, 2);
    // The doubled backslash stands for the four characters \xff in the message, not for the one
    // byte.
    EXPECT_EQ(r.Err, "tervu12: --png: " + shownDir + "/bild\\xff.png exists; give --overwrite to replace it\n");
    r = View(dir, {"--view", in, "--output", in, "--overwrite"});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.Err, "tervu12: --output: " + shownDir + "/in\\xff.txt is the recording being read\n");
    r = View(dir, {"--view", shownDir + "/none\xff.txt", "--stats"});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.Err, "tervu12: " + shownDir + "/none\\xff.txt: no such file\n");
    EXPECT_EQ(ReadFile(in), text);
}

// Every bad file: exit status and the one line it gives.
TEST(ViewCommand, BadFilesAndOptions)
{
    TempDir dir;
    const std::string good = Write(dir, "good.txt", Recording(10));
    std::string damaged = Recording(10);
    damaged.insert(damaged.find('\n', damaged.find('\n') + 1) + 1, "2027-01-04T06:00:00.000+01:00\t0.5\t1\t2\n");
    // Takes away the line end and the last characters of the final row, which leaves that line
    // incomplete.
    damaged.resize(damaged.size() - 5);
    const std::string broken = Write(dir, "broken.txt", damaged);
    ::mkfifo((dir.Path() / "fifo").c_str(), 0600);
    const std::string folder = (dir.Path() / "folder").string();
    std::filesystem::create_directory(folder);
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here: the
    // program has to refuse it without getting stuck.
    const std::string fifo = (dir.Path() / "fifo").string();
    const std::string csv = Write(dir, "other.csv", "a;b;c\n1;2;3\n");
    // Without the length the string would stop at the first NUL.
    const std::string binary = Write(dir, "data.bin", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    const std::string empty = Write(dir, "empty.txt", "");
    // Err is the whole of standard error, so one message too many fails as well. Only the damaged
    // recording is expected to exit with 0.
    struct Case {
        std::vector<std::string> Args;
        int Exit;
        std::string Err;
    } cases[] = {
        {{"--view", csv, "--stats"}, 2,
         "tervu12: " + csv + ": not a recording: line 1 is \"a;b;c\", not a header \"t/s Ch1/V …\", \"Zeit t/s …\" or "
         "\"Ch1 in V Ch2 in V\"\n"},
        {{"--view", binary, "--stats"}, 2, "tervu12: " + binary + ": binary data, not a recording\n"},
        {{"--view", empty, "--stats"}, 2, "tervu12: " + empty + ": is empty, not a recording\n"},
        {{"--view", folder, "--stats"}, 2, "tervu12: " + folder + ": is a directory, not a recording\n"},
        {{"--view", fifo, "--stats"}, 2, "tervu12: " + fifo + ": is a FIFO, not a recording\n"},
        {{"--view", fifo, "--png", (dir.Path() / "x.png").string()}, 2, "tervu12: " + fifo + ": is a FIFO, not a recording\n"},
        {{"--view", (dir.Path() / "none.txt").string(), "--stats"}, 2,
         "tervu12: " + (dir.Path() / "none.txt").string() + ": no such file\n"},
        // Damaged but a recording: it opens, and says what it skipped.
        {{"--view", broken, "--channels", "8", "--stats"}, 0,
         "tervu12: " + broken + ": 1 line skipped; line 3: 2 values, 8 expected\n"
         "tervu12: " + broken + ": the last line is incomplete, skipped\n"},
        {{"--view", good}, 2, "tervu12: --view needs one of --png, --pdf, --output and --stats\nTry 'tervu12 --help'.\n"},
        {{"--view", good, "--stats", "--png", "x.png"}, 2,
         "tervu12: --view needs one of --png, --pdf, --output and --stats\nTry 'tervu12 --help'.\n"},
        {{"--view", good, "--from", "x", "--stats"}, 2,
         "tervu12: --from expects seconds such as 12.5, not \"x\"\nTry 'tervu12 --help'.\n"},
        {{"--view", good, "--from", "5", "--to", "2", "--stats"}, 2,
         "tervu12: --to must be later than --from\nTry 'tervu12 --help'.\n"},
        {{"--view", good, "--channels", "0,9", "--stats"}, 2,
         "tervu12: --channels expects channels 1 to 8 such as 1,3,5-8, not \"0,9\"\nTry 'tervu12 --help'.\n"},
        {{"--stats"}, 2, "tervu12: --from, --to, --channels, --png, --pdf and --stats need --view\nTry 'tervu12 --help'.\n"},
        {{"--view", good, "--record", "1s", "--stats"}, 2,
         "tervu12: --view cannot be combined with --record, --read or --list-ports\nTry 'tervu12 --help'.\n"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.Args)
            shown += a + " ";
        // Names the arguments in a failure, as all cases share the same two checks.
        SCOPED_TRACE(shown);
        const RunResult r = View(dir, c.Args);
        EXPECT_EQ(r.ExitCode, c.Exit);
        EXPECT_EQ(r.Err, c.Err);
    }
}

} // namespace
