// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/ExportFormat.h"
#include "headless/RecordOptions.h"
#include "headless/LineOutput.h"
#include "headless/Recorder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace tervu::headless {
namespace {

using std::chrono::milliseconds;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- values

struct DurationCase {
    const char* text;
    long long ms; // 0: refused
};

void PrintTo(const DurationCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

// A case with ms 0 must be refused with a message.
template <typename Parser>
void ExpectParse(Parser parse, const DurationCase& c)
{
    QString error;
    const auto ms = parse(c.text, error);
    if (c.ms == 0) {
        EXPECT_FALSE(ms.has_value());
        EXPECT_FALSE(error.isEmpty());
    } else {
        ASSERT_TRUE(ms.has_value()) << error.toStdString();
        EXPECT_EQ(ms->count(), c.ms);
    }
}

class DurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationTest, Parses)
{
    ExpectParse(ParseDuration, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Values, DurationTest, ::testing::Values(
    DurationCase{"10s", 10'000},
    DurationCase{"5m", 300'000},
    DurationCase{"24h", 86'400'000},
    DurationCase{"1500", 1500},
    DurationCase{"1500ms", 1500},
    DurationCase{"007s", 7000},
    DurationCase{"876000h", 3'153'600'000'000},
    DurationCase{"0", 0},
    DurationCase{"0s", 0},
    DurationCase{"-1", 0},
    DurationCase{"+5s", 0},
    DurationCase{"10x", 0},
    DurationCase{"10S", 0},
    DurationCase{"1.5s", 0},
    DurationCase{" 10s", 0},
    DurationCase{"10s ", 0},
    DurationCase{"", 0},
    DurationCase{"s", 0},
    DurationCase{"876001h", 0},
    DurationCase{"9999999999999999h", 0},       // the product overflows
    DurationCase{"99999999999999999999", 0}));  // the number overflows

class IntervalTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(IntervalTest, Parses)
{
    ExpectParse(ParseInterval, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Values, IntervalTest, ::testing::Values(
    DurationCase{"20", 20},
    DurationCase{"1", 1},
    DurationCase{"57600", 57600},
    DurationCase{"0", 0},
    DurationCase{"-5", 0},
    DurationCase{"2.5", 0},
    DurationCase{"abc", 0},
    DurationCase{"", 0},
    DurationCase{"99999999999999999999", 0}));

TEST(DefaultIntervalTest, TakesTheRowNotBelowTheDuration)
{
    const std::vector<std::pair<milliseconds, milliseconds>> cases{
        {1s, 20ms},   {1500ms, 20ms}, {20s, 20ms},  {25s, 30ms}, {30s, 30ms},   {10min, 600ms},
        {11min, 800ms}, {24h, 57600ms}, {48h, 57600ms},
        {10ms, 10ms}, // never longer than the recording
    };
    for (const auto& [duration, interval] : cases)
        EXPECT_EQ(DefaultInterval(duration), interval) << duration.count() << " ms";
}

TEST(RecordPlanTest, ChecksTheIntervalAgainstTheDuration)
{
    struct Case {
        const char* record;
        const char* interval; // nullptr: not given
        long long durationMs;
        long long intervalMs; // 0: refused
    };
    const Case cases[] = {
        {"1s", nullptr, 1000, 20},
        {"25s", nullptr, 25000, 30},
        {"1s", "1000", 1000, 1000},
        {"1s", "1001", 1000, 0},
        {"1s", "0", 1000, 0},
        {"0", "20", 0, 0},
    };
    for (const Case& c : cases) {
        RecordRequest options;
        options.Record = c.record;
        if (c.interval != nullptr)
            options.Interval = c.interval;
        QString error;
        const auto plan = MakeRecordPlan(options, error);
        SCOPED_TRACE(std::string(c.record) + " / " + (c.interval ? c.interval : "-"));
        if (c.intervalMs == 0) {
            EXPECT_FALSE(plan.has_value());
            EXPECT_TRUE(error.startsWith(QStringLiteral("--"))) << error.toStdString();
        } else {
            ASSERT_TRUE(plan.has_value()) << error.toStdString();
            EXPECT_EQ(plan->Duration.count(), c.durationMs);
            EXPECT_EQ(plan->Interval.count(), c.intervalMs);
        }
    }
}

// ---------------------------------------------------------------- progress

TEST(RecordProgressTest, ProgressText)
{
    EXPECT_EQ(ProgressText(RecordProgress{5s, 1h, 250, false}),
              QStringLiteral("elapsed 0:00:05 of 1:00:00, 250 samples, 0:59:55 left"));
    EXPECT_EQ(ProgressText(RecordProgress{300ms, 10s, 15, false}),
              QStringLiteral("elapsed 0:00:00 of 0:00:10, 15 samples, 0:00:10 left"));
    EXPECT_EQ(ProgressText(RecordProgress{48h, 48h, 3000, true}),
              QStringLiteral("elapsed 48:00:00 of 48:00:00, 3000 samples, 0:00:00 left"));
    EXPECT_EQ(ProgressText(RecordProgress{1s, 10s, 1, false}),
              QStringLiteral("elapsed 0:00:01 of 0:00:10, 1 sample, 0:00:09 left"));
}

// ---------------------------------------------------------------- loop

constexpr std::array<std::int32_t, 8> Constants{0, 1, 1000, 2048, 4095, 15, 16, 4080};

// A clock that moves only when the recorder sleeps, so that every run is
// exact and instant.
class FakeRun {
public:
    RecordClock::time_point Origin{std::chrono::hours(1)};
    RecordClock::time_point T = Origin;
    std::map<milliseconds, milliseconds> Late; // sleep target -> wake time, both from Origin
    std::function<bool(milliseconds)> Stop = [](milliseconds) { return false; };
    int WritesLeft = -1; // <0: unlimited
    // Whether the conversion of a channel fails at a time, and whether the
    // port opens again at a time.
    std::function<bool(milliseconds, int)> Fails = [](milliseconds, int) { return false; };
    std::function<bool(milliseconds)> Opens = [](milliseconds) { return true; };
    // How long a sample's conversions and a line's write take, in modelled
    // time: a slow adapter, a reader that pauses.
    std::function<milliseconds(milliseconds)> ReadTakes = [](milliseconds) { return 0ms; };
    std::function<milliseconds(milliseconds)> WriteTakes = [](milliseconds) { return 0ms; };
    // A stop that comes while a sample is converted, from then on.
    std::optional<milliseconds> StopDuringReadAt;
    std::vector<milliseconds> TooSlow;
    std::string Out;
    std::vector<RecordProgress> Reports;
    int Reads = 0; // conversions
    std::vector<milliseconds> Reopens;
    std::vector<std::pair<milliseconds, bool>> PortEvents; // time, lost

    milliseconds Elapsed() const { return std::chrono::floor<milliseconds>(T - Origin); }

    RecorderIo Io(bool progress = false)
    {
        RecorderIo io;
        io.Now = [this] {
            if (++nowCalls_ > 1'000'000) {
                ADD_FAILURE() << "the recorder spins";
                spun_ = true;
            }
            return T;
        };
        io.SleepUntil = [this](RecordClock::time_point target) {
            EXPECT_GT(target, T) << "a sleep into the past";
            T = std::max(T, target);
            if (const auto late = Late.find(Elapsed()); late != Late.end())
                T = Origin + late->second;
        };
        io.StopRequested = [this] { return spun_ || stopped_ || Stop(Elapsed()); };
        // Converts channel after channel and, as the link does, starts none
        // after a failed one.
        io.ReadAll = [this]() -> std::optional<std::array<std::int32_t, 8>> {
            if (StopDuringReadAt && Elapsed() >= *StopDuringReadAt) {
                stopped_ = true;
                return Constants; // cut short: what it returns is not written
            }
            T += ReadTakes(Elapsed());
            for (int channel = 1; channel <= 8; ++channel) {
                ++Reads;
                if (Fails(Elapsed(), channel))
                    return std::nullopt;
            }
            return Constants;
        };
        io.Reopen = [this] {
            Reopens.push_back(Elapsed());
            return Opens(Elapsed());
        };
        io.PortChanged = [this](bool lost) { PortEvents.emplace_back(Elapsed(), lost); };
        io.WallNow = [] { return QDateTime(QDate(2026, 12, 15), QTime(20, 14, 46, 123), QTimeZone(3600)); };
        io.Write = [this](const QByteArray& line) {
            if (WritesLeft == 0)
                return LineWritten::Failed;
            if (WritesLeft > 0)
                --WritesLeft;
            Out.append(line.constData(), static_cast<std::size_t>(line.size()));
            T += WriteTakes(Elapsed());
            return LineWritten::Written;
        };
        io.TooSlow = [this](milliseconds sampleTime) { TooSlow.push_back(sampleTime); };
        if (progress)
            io.Progress = [this](const RecordProgress& p) { Reports.push_back(p); };
        return io;
    }

    // The lines of Out; each must end with CR LF.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::size_t from = 0;
        while (from < Out.size()) {
            const std::size_t end = Out.find("\r\n", from);
            if (end == std::string::npos) {
                ADD_FAILURE() << "incomplete last line: " << Out.substr(from);
                break;
            }
            lines.push_back(Out.substr(from, end - from));
            from = end + 2;
        }
        return lines;
    }

    // The first field of every sample line.
    std::vector<std::string> Times() const
    {
        std::vector<std::string> times;
        const auto lines = Lines();
        for (std::size_t i = 1; i < lines.size(); ++i)
            times.push_back(lines[i].substr(0, lines[i].find('\t')));
        return times;
    }

private:
    int nowCalls_ = 0;
    bool spun_ = false;
    bool stopped_ = false;
};

std::vector<std::string> TimesEvery(int fromMs, int stepMs, int toMs)
{
    std::vector<std::string> times;
    for (int t = fromMs; t <= toMs; t += stepMs)
        times.push_back(recording::FormatG(t / 1000.0, QLocale::c()).toStdString());
    return times;
}

// The fields after the time for readings.
std::string ReadingFields(const std::array<std::int32_t, 8>& readings)
{
    recording::TimeRow row;
    row.Readings = readings;
    const std::string line = recording::TimeLine(row, recording::TimeColumns{}).toStdString();
    return line.substr(line.find('\t'));
}

TEST(RecordTest, OnTimeSecondAt20MsGivesFiftySamples)
{
    FakeRun run;
    const RecordOutcome outcome = Record(RecordPlan{1s, 20ms}, RecordFormat{}, run.Io());

    EXPECT_EQ(outcome.Samples, 50);
    EXPECT_FALSE(outcome.Stopped);
    EXPECT_FALSE(outcome.WriteFailed);
    const auto lines = run.Lines();
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(lines[0], recording::TimeHeader(false).toStdString());
    EXPECT_EQ(lines[1], "0\t0\t0.001\t1\t2.048\t4.095\t0.015\t0.016\t4.08");
    EXPECT_EQ(run.Times(), TimesEvery(0, 20, 980));
    EXPECT_EQ(run.Reads, 50 * 8);
    EXPECT_EQ(run.Elapsed(), 1000ms);
}

TEST(RecordTest, LastSampleIsBeforeTheEndAndTheWaitStopsThere)
{
    FakeRun run;
    Record(RecordPlan{1s, 300ms}, RecordFormat{}, run.Io());
    EXPECT_EQ(run.Times(), (std::vector<std::string>{"0", "0.3", "0.6", "0.9"}));
    EXPECT_EQ(run.Elapsed(), 1000ms); // not the 1200 ms deadline
}

TEST(RecordTest, LateWakeTakesOneSampleAndSkipsMissedDeadlines)
{
    FakeRun run;
    run.Late[100ms] = 165ms; // misses the deadlines at 100, 120, 140 and 160 ms
    run.Late[500ms] = 1010ms; // beyond the end: no sample
    const RecordOutcome outcome = Record(RecordPlan{1s, 20ms}, RecordFormat{}, run.Io());

    std::vector<std::string> expected = TimesEvery(0, 20, 80);
    expected.push_back("0.165");
    const auto rest = TimesEvery(180, 20, 480);
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(run.Times(), expected);
    EXPECT_EQ(outcome.Samples, static_cast<std::int64_t>(expected.size()));
    // 100, 120 and 140 ms (the late sample stands for 160), then 500 to 980.
    EXPECT_EQ(outcome.Missed, 3 + 25);
    EXPECT_EQ(outcome.MissedWhileLost, 0);
}

// Every deadline that passes without its sample is missed, whatever held
// the run up; a stop misses nothing from then on. Samples and missed
// deadlines together are every deadline up to the end or the stop.
TEST(RecordTest, EveryDeadlineWithoutItsSampleIsMissed)
{
    struct Case {
        const char* Name;
        RecordPlan Plan;
        std::function<void(FakeRun&)> Setup;
        std::int64_t Samples;
        std::int64_t Missed;
        std::vector<milliseconds> TooSlow;
    };
    const std::vector<Case> cases{
        {"on time", {1s, 100ms}, [](FakeRun&) {}, 10, 0, {}},
        {"a sample takes 15 ms at 10 ms: every second one is missed", {1s, 10ms},
         [](FakeRun& r) { r.ReadTakes = [](milliseconds) { return 15ms; }; }, 50, 50, {15ms}},
        {"a sample takes the whole interval: none missed", {1s, 10ms},
         [](FakeRun& r) { r.ReadTakes = [](milliseconds) { return 10ms; }; }, 100, 0, {}},
        {"stopped (SIGSTOP) for 2.5 s", {5s, 100ms}, [](FakeRun& r) { r.Late[1000ms] = 3500ms; }, 25, 25, {}},
        {"a reader that pauses for 5 s at the third line", {10s, 100ms},
         [](FakeRun& r) {
             r.WriteTakes = [](milliseconds t) { return t == 200ms ? 5000ms : 0ms; };
         },
         51, 49, {}},
        {"stopped for 2 s, then a stop: those before it are missed, none after", {10s, 100ms},
         [](FakeRun& r) {
             r.Late[1000ms] = 3000ms;
             r.Stop = [](milliseconds t) { return t >= 3000ms; };
         },
         10, 20, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FakeRun run;
        c.Setup(run);
        const RecordOutcome outcome = Record(c.Plan, RecordFormat{}, run.Io());
        EXPECT_EQ(outcome.Samples, c.Samples);
        EXPECT_EQ(outcome.Missed, c.Missed);
        EXPECT_EQ(outcome.MissedWhileLost, 0);
        EXPECT_EQ(run.TooSlow, c.TooSlow);
        if (!outcome.Stopped) {
            EXPECT_EQ(outcome.Samples + outcome.Missed, c.Plan.Duration / c.Plan.Interval);
        }
    }
}

// A stop that comes during a sample's conversions ends the recording
// without that sample, and misses nothing.
TEST(RecordTest, AStopDuringASampleLeavesItUnwritten)
{
    FakeRun run;
    run.StopDuringReadAt = 500ms;
    const RecordOutcome outcome = Record(RecordPlan{10s, 100ms}, RecordFormat{}, run.Io());
    EXPECT_TRUE(outcome.Stopped);
    EXPECT_TRUE(outcome.SampleCut);
    EXPECT_EQ(run.Times(), TimesEvery(0, 100, 400));
    EXPECT_EQ(outcome.Missed, 0);
}

TEST(RecordTest, StopRequestEndsOnACompleteLineAndWakesPromptly)
{
    struct Case {
        milliseconds interval;
        milliseconds stopAt;
        std::size_t samples;
    };
    for (const Case& c : {Case{20ms, 500ms, 25}, Case{10s, 1200ms, 1}}) {
        SCOPED_TRACE(c.interval.count());
        FakeRun run;
        run.Stop = [&](milliseconds t) { return t >= c.stopAt; };
        const RecordOutcome outcome = Record(RecordPlan{60s, c.interval}, RecordFormat{}, run.Io());

        EXPECT_TRUE(outcome.Stopped);
        EXPECT_EQ(run.Times().size(), c.samples); // Lines() checks every line end
        EXPECT_LE(run.Elapsed(), c.stopAt + RecordSleepSlice);
    }
}

TEST(RecordTest, StopBeforeTheFirstSampleLeavesTheHeaderOnly)
{
    FakeRun run;
    run.Stop = [](milliseconds) { return true; };
    const RecordOutcome outcome = Record(RecordPlan{1s, 20ms}, RecordFormat{}, run.Io());
    EXPECT_TRUE(outcome.Stopped);
    EXPECT_EQ(run.Out, recording::TimeHeader(false).toStdString() + "\r\n");
}

TEST(RecordTest, WriteFailureEndsTheRecording)
{
    FakeRun run;
    run.WritesLeft = 3; // the header and two samples
    const RecordOutcome outcome = Record(RecordPlan{1s, 20ms}, RecordFormat{}, run.Io());
    EXPECT_TRUE(outcome.WriteFailed);
    EXPECT_EQ(outcome.Samples, 2);
    EXPECT_EQ(run.Reads, 3 * 8); // the third sample was measured but not written
    EXPECT_EQ(run.Elapsed(), 40ms);
}

TEST(RecordTest, LostPortWritesNothingAndIsOpenedAgainEverySecond)
{
    FakeRun run;
    // Channel 5 fails from 2 s on; the port opens again from 4.5 s on.
    run.Fails = [](milliseconds t, int channel) { return channel == 5 && t >= 2000ms && t < 4500ms; };
    run.Opens = [](milliseconds t) { return t >= 4500ms; };
    const RecordOutcome outcome = Record(RecordPlan{10s, 100ms}, RecordFormat{}, run.Io());

    // Back at 5 s: a sample at once, then the schedule as before.
    std::vector<std::string> expected = TimesEvery(0, 100, 1900);
    const auto rest = TimesEvery(5000, 100, 9900);
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(run.Times(), expected); // Lines() checks every line end
    const auto lines = run.Lines();
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].substr(lines[i].find('\t')), ReadingFields(Constants)) << lines[i];
    EXPECT_EQ(run.Reopens, (std::vector<milliseconds>{3000ms, 4000ms, 5000ms}));
    EXPECT_EQ(run.PortEvents, (std::vector<std::pair<milliseconds, bool>>{{2000ms, true}, {5000ms, false}}));
    EXPECT_EQ(outcome.Samples, 70);
    EXPECT_EQ(outcome.Missed, 30); // the deadlines from 2 s up to 4.9 s
    EXPECT_EQ(run.Reads, 70 * 8 + 5); // the failed sample stopped at channel 5
}

TEST(RecordTest, MissedSamplesWhateverEndsTheLoss)
{
    struct Case {
        const char* Name;
        RecordPlan Plan;
        milliseconds FailFrom;
        milliseconds OpensFrom; // 0: never
        milliseconds StopAt;    // 0: no stop
        std::int64_t Samples;
        std::int64_t Missed;
    };
    const Case cases[] = {
        {"never back: every deadline to the end", {1s, 100ms}, 450ms, 0ms, 0ms, 5, 5},
        {"stopped while lost: the deadlines passed", {10s, 100ms}, 2000ms, 0ms, 2600ms, 20, 7},
        {"back before the next deadline: the late sample stands in", {20s, 5s}, 5000ms, 1ms, 0ms, 4, 0},
        {"back after the end", {1500ms, 100ms}, 500ms, 1500ms, 0ms, 5, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FakeRun run;
        run.Fails = [&c](milliseconds t, int) { return t >= c.FailFrom && t < c.FailFrom + 500ms; };
        run.Opens = [&c](milliseconds t) { return c.OpensFrom > 0ms && t >= c.OpensFrom; };
        run.Stop = [&c](milliseconds t) { return c.StopAt > 0ms && t >= c.StopAt; };
        const RecordOutcome outcome = Record(c.Plan, RecordFormat{}, run.Io());
        EXPECT_EQ(outcome.Samples, c.Samples);
        EXPECT_EQ(outcome.Missed, c.Missed);
        EXPECT_EQ(outcome.Stopped, c.StopAt > 0ms);
        EXPECT_EQ(static_cast<std::int64_t>(run.Times().size()), c.Samples);
    }
}

TEST(RecordTest, TimestampsAndLocaleReachEveryLine)
{
    FakeRun run;
    Record(RecordPlan{100ms, 20ms}, RecordFormat{QLocale(QLocale::German), true}, run.Io());
    const auto lines = run.Lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], recording::TimeHeader(true).toStdString());
    EXPECT_EQ(lines[2], "2026-12-15T20:14:46.123+01:00\t0,02\t0\t0,001\t1\t2,048\t4,095\t0,015\t0,016\t4,08");
}

TEST(RecordTest, ProgressIsThrottledAndEndsWithAFinalReport)
{
    FakeRun run;
    Record(RecordPlan{1s, 20ms}, RecordFormat{}, run.Io(true));
    ASSERT_GE(run.Reports.size(), 2u);
    for (std::size_t i = 1; i + 1 < run.Reports.size(); ++i)
        EXPECT_GE(run.Reports[i].Elapsed - run.Reports[i - 1].Elapsed, RecordProgressStep);
    for (std::size_t i = 0; i + 1 < run.Reports.size(); ++i)
        EXPECT_FALSE(run.Reports[i].Final);
    const RecordProgress& last = run.Reports.back();
    EXPECT_TRUE(last.Final);
    EXPECT_EQ(last.Samples, 50);
    EXPECT_EQ(last.Elapsed, 1000ms);
    EXPECT_EQ(last.Duration, 1000ms);
}

// ---------------------------------------------------------------- output file

TEST(PlanOutputTest, ExistingFilesNeedOverwriteOrAMatchingAppend)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString header = recording::TimeHeader(false);
    const QByteArray headerLine = header.toUtf8() + "\r\n";
    struct Case {
        const char* Name;
        std::optional<QByteArray> Content; // nullopt: no such file
        OutputMode Mode;
        int ExitCode;         // 0: accepted
        const char* OpenMode; // when accepted
        bool Header;
    };
    const Case cases[] = {
        {"new file", std::nullopt, OutputMode::Create, 0, "wbx", true},
        {"new file, overwrite", std::nullopt, OutputMode::Overwrite, 0, "wb", true},
        {"new file, append", std::nullopt, OutputMode::Append, 0, "ab", true},
        {"existing file", headerLine, OutputMode::Create, 2, nullptr, false},
        {"existing empty file", QByteArray(), OutputMode::Create, 2, nullptr, false},
        {"overwrite", QByteArray("anything"), OutputMode::Overwrite, 0, "wb", true},
        {"append after the header", headerLine, OutputMode::Append, 0, "ab", false},
        {"append after samples", headerLine + "0\t1\t2\t3\t4\t5\t6\t7\t8\r\n", OutputMode::Append, 0, "ab", false},
        {"append to an empty file", QByteArray(), OutputMode::Append, 0, "ab", true},
        {"append under another header", recording::TimeHeader(true).toUtf8() + "\r\n", OutputMode::Append, 2, nullptr,
         false},
        {"append to a shorter file", QByteArray("t/s\r\n"), OutputMode::Append, 2, nullptr, false},
        {"append after a cut line", headerLine + "0\t1\t2", OutputMode::Append, 2, nullptr, false},
        {"append to a file with LF line ends", header.toUtf8() + "\n0\t1\t2\n", OutputMode::Append, 2, nullptr,
         false},
        {"append with \".\" after samples with \",\"", headerLine + "0\t0,001\t1\r\n", OutputMode::Append, 2,
         nullptr, false},
        {"append with \".\" after samples without a decimal sign", headerLine + "0\t0\t1\r\n", OutputMode::Append, 0,
         "ab", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = dir.filePath(QStringLiteral("out%1.txt").arg(++n));
        if (c.Content) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.Content);
        }
        const OutputPlan plan = PlanOutput(path, c.Mode, header);
        EXPECT_EQ(plan.ExitCode, c.ExitCode) << plan.Error.toStdString();
        if (c.ExitCode != 0) {
            EXPECT_TRUE(plan.Error.contains(path)) << plan.Error.toStdString();
        } else {
            EXPECT_TRUE(plan.Error.isEmpty()) << plan.Error.toStdString();
            EXPECT_STREQ(plan.OpenMode, c.OpenMode);
            EXPECT_EQ(plan.Header, c.Header);
        }
    }
    // What each refusal says.
    const auto refusal = [&](const QByteArray& content, OutputMode mode, QChar decimal = QLatin1Char('.')) {
        const QString path = dir.filePath(QStringLiteral("out%1.txt").arg(++n));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        return PlanOutput(path, mode, header, decimal).Error;
    };
    EXPECT_TRUE(refusal(header.toUtf8() + "\n0\t1\n", OutputMode::Append).contains(QStringLiteral("end in LF")));
    EXPECT_TRUE(refusal(headerLine + "0\t1\t2\n", OutputMode::Append).contains(QStringLiteral("end in LF")));
    EXPECT_TRUE(refusal(headerLine + "0\t0.001\r\n", OutputMode::Append, QLatin1Char(','))
                    .contains(QStringLiteral("has \".\" as its decimal sign, this recording \",\"")));
    EXPECT_TRUE(refusal(headerLine + "0\t0,001\r\n", OutputMode::Append, QLatin1Char(',')).isEmpty());
    // A symbolic link to nothing: created only with --overwrite.
    const QString dangling = dir.filePath(QStringLiteral("dangling.txt"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone.txt")), dangling));
    const OutputPlan link = PlanOutput(dangling, OutputMode::Create, header);
    EXPECT_EQ(link.ExitCode, 2);
    EXPECT_TRUE(link.Error.contains(QStringLiteral("give --overwrite"))) << link.Error.toStdString();
    EXPECT_TRUE(PlanOutput(dangling, OutputMode::Overwrite, header).Error.isEmpty());

    // Standard output, and a device that is no file to lose.
    EXPECT_TRUE(PlanOutput(QString(), OutputMode::Create, header).Error.isEmpty());
    const OutputPlan device = PlanOutput(QStringLiteral("/dev/null"), OutputMode::Create, header);
    EXPECT_TRUE(device.Error.isEmpty()) << device.Error.toStdString();
    EXPECT_TRUE(device.Header);
}

// A pipe or a device is written to without --overwrite; a file that takes
// its place between the look and the open is neither cut nor written.
TEST(PlanOutputTest, AFileInThePlaceOfAPipeIsNotCut)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("fifo"));
    const QByteArray file = QFile::encodeName(path);
    ASSERT_EQ(::mkfifo(file.constData(), 0600), 0);
    const OutputPlan plan = PlanOutput(path, OutputMode::Create, recording::TimeHeader(false));
    ASSERT_TRUE(plan.Error.isEmpty()) << plan.Error.toStdString();

    ASSERT_EQ(::unlink(file.constData()), 0);
    {
        QFile other(path);
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("somebody's data\n");
    }
    const StopRequest stop;
    LineOutput output(stop);
    EXPECT_EQ(output.Open(path, plan.OpenMode), OutputOpened::Failed);
    EXPECT_TRUE(output.Error().contains(QStringLiteral("--overwrite"))) << output.Error().toStdString();
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("somebody's data\n"));
}

// ---------------------------------------------------------------- program

QString ProgramPath()
{
    const QByteArray dir = qgetenv("TERVU_TEST_BINARY_DIR");
    if (!dir.isEmpty())
        return QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("tervu12"));
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../tervu12"));
}

class RecorderProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_ = ProgramPath();
        if (!QFileInfo(program_).isExecutable())
            GTEST_SKIP() << "no program at " << program_.toStdString();
        ASSERT_TRUE(dir_.isValid());
        QFile settings(Settings());
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly)); // empty: port 2
    }

    QString Settings() const { return dir_.filePath(QStringLiteral("tervu.ini")); }
    QString OutputFile() const { return dir_.filePath(QStringLiteral("out.txt")); }

    QStringList Args(QStringList more) const
    {
        return more << QStringLiteral("--settings") << Settings() << QStringLiteral("--output") << OutputFile();
    }

    // Runs to the end; returns the exit code.
    int Run(const QStringList& args)
    {
        QProcess process;
        process.start(program_, Args(args));
        EXPECT_TRUE(process.waitForFinished(60'000));
        stderr_ = QString::fromLocal8Bit(process.readAllStandardError());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        return process.exitCode();
    }

    // Whether the run recorded to its end: a loaded machine may wake late
    // and miss a sample, which it then counts and says (exit 1).
    bool Recorded(int rc) const
    {
        return rc == 0 || (rc == 1 && stderr_.contains(QStringLiteral("missed: a sample came later than its time")));
    }

    QByteArray Output() const
    {
        QFile file(OutputFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Lines of the output; every one must end with CR LF.
    std::vector<QByteArray> OutputLines() const
    {
        const QByteArray text = Output();
        EXPECT_TRUE(text.endsWith("\r\n"));
        std::vector<QByteArray> lines;
        for (const QByteArray& line : text.split('\n')) {
            if (!line.isEmpty()) {
                EXPECT_TRUE(line.endsWith('\r'));
                lines.push_back(line.chopped(1));
            }
        }
        return lines;
    }

    QString program_;
    QTemporaryDir dir_;
    QString stderr_;
};

const QString ConstantBox = QStringLiteral("--simulate=0,1,1000,2048,4095,15,16,4080");

TEST_F(RecorderProgramTest, RecordsASecondOfTheSimulatedBox)
{
    ASSERT_TRUE(Recorded(Run({QStringLiteral("--record"), QStringLiteral("1s"), QStringLiteral("--interval"),
                              QStringLiteral("20"), ConstantBox})))
        << stderr_.toStdString();
    const auto lines = OutputLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], recording::TimeHeader(false).toUtf8());
    // A busy machine may wake late and skip a deadline or two.
    EXPECT_GE(lines.size(), 49u);
    EXPECT_LE(lines.size(), 51u);
    double previous = -1;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split('\t');
        ASSERT_EQ(fields.size(), 9) << lines[i].constData();
        const double t = fields[0].toDouble();
        EXPECT_GT(t, previous);
        EXPECT_LT(t, 1.0);
        previous = t;
        EXPECT_EQ(lines[i].mid(fields[0].size() + 1), QByteArray("0\t0.001\t1\t2.048\t4.095\t0.015\t0.016\t4.08"));
    }
    EXPECT_EQ(lines[1].left(2), QByteArray("0\t"));
}

TEST_F(RecorderProgramTest, SignalEndsTheRecordingOnACompleteLine)
{
    // A second request during the clean stop changes nothing. (Two of the
    // same kind sent at once may merge into one; two kinds never do.)
    const std::vector<std::vector<int>> cases{{SIGINT}, {SIGTERM}, {SIGINT, SIGTERM}, {SIGTERM, SIGINT}};
    for (const std::vector<int>& sequence : cases) {
        SCOPED_TRACE(sequence.size() == 1 ? "one signal" : "two signals");
        QFile::remove(OutputFile());
        QProcess process;
        process.start(program_, Args({QStringLiteral("--record"), QStringLiteral("60s"), ConstantBox}));
        ASSERT_TRUE(process.waitForStarted());
        // Wait for a few samples, however slow the machine.
        for (int i = 0; i < 1000 && Output().count("\r\n") < 4; ++i)
            QThread::msleep(20);
        for (const int signal : sequence)
            ::kill(static_cast<pid_t>(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(30'000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        const QByteArray err = process.readAllStandardError();
        EXPECT_TRUE(process.exitCode() == 0
                    || (process.exitCode() == 1 && err.contains("missed: a sample came later than its time")))
            << err.constData();

        const auto lines = OutputLines();
        EXPECT_GE(lines.size(), 4u);
        for (const QByteArray& line : lines)
            EXPECT_EQ(line.count('\t'), 8) << line.constData();
    }
}

TEST_F(RecorderProgramTest, FailuresExitWithoutCreatingTheOutput)
{
    struct Case {
        QStringList args;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {{QStringLiteral("--record"), QStringLiteral("1s"), QStringLiteral("--port"),
          QStringLiteral("COM2=/nonexistent/tty")},
         1, "/nonexistent/tty"},
        {{QStringLiteral("--record"), QStringLiteral("10x"), ConstantBox}, 2, "10x"},
        {{QStringLiteral("--record"), QStringLiteral("0"), ConstantBox}, 2, "duration"},
        {{QStringLiteral("--record"), QStringLiteral("1s"), QStringLiteral("--interval"), QStringLiteral("2000"),
          ConstantBox},
         2, "--interval"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(Run(c.args), c.exitCode);
        EXPECT_TRUE(stderr_.startsWith(QStringLiteral("tervu12: "))) << stderr_.toStdString();
        EXPECT_TRUE(stderr_.contains(QLatin1String(c.message))) << stderr_.toStdString();
        EXPECT_FALSE(QFileInfo::exists(OutputFile()));
    }
}

TEST_F(RecorderProgramTest, ExistingOutputIsKeptReplacedOrAddedTo)
{
    const QStringList record{QStringLiteral("--record"), QStringLiteral("100"), QStringLiteral("--interval"),
                             QStringLiteral("20"), ConstantBox};
    ASSERT_TRUE(Recorded(Run(record))) << stderr_.toStdString();
    const QByteArray first = Output();
    ASSERT_TRUE(first.startsWith(recording::TimeHeader(false).toUtf8()));

    // Refused, naming the file, and left as it was.
    EXPECT_EQ(Run(record), 2);
    EXPECT_TRUE(stderr_.contains(OutputFile())) << stderr_.toStdString();
    EXPECT_EQ(Output(), first);
    EXPECT_EQ(Run(record + QStringList{QStringLiteral("--append"), QStringLiteral("--timestamps")}), 2);
    EXPECT_TRUE(stderr_.contains(OutputFile())) << stderr_.toStdString();
    EXPECT_EQ(Output(), first);

    // Added to: one header, the samples of both runs.
    ASSERT_TRUE(Recorded(Run(record + QStringList{QStringLiteral("--append")}))) << stderr_.toStdString();
    const auto lines = OutputLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), recording::TimeHeader(false).toUtf8()), 1);
    EXPECT_GT(lines.size(), static_cast<std::size_t>(first.count("\r\n")));
    EXPECT_TRUE(Output().startsWith(first));

    // Replaced.
    ASSERT_TRUE(Recorded(Run(record + QStringList{QStringLiteral("--overwrite")}))) << stderr_.toStdString();
    const auto replaced = OutputLines();
    ASSERT_FALSE(replaced.empty());
    EXPECT_EQ(replaced.front(), recording::TimeHeader(false).toUtf8());
    EXPECT_LT(replaced.size(), lines.size());
}

} // namespace
} // namespace tervu::headless
