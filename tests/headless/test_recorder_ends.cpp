// SPDX-License-Identifier: GPL-3.0-or-later
// How a recording ends when its output or its port gives out: a reader that
// goes away, a FIFO nobody opens, a pipe nobody reads, a full disk, a port
// that fails again while it is opened. tervu12 itself runs on a
// pseudo-terminal with the pty shim, whose count file shows whether the
// port was closed (its break ended) before the process ended.
#include "headless/RecordOptions.h"
#include "headless/Recorder.h"
#include "link/LinkSetup.h"
#include "link/Tervuhard.h"
#include "link/simulated/SimulatedBox.h"
#include "settings/AppSettings.h"
#include "support/ChildProcess.h"
#include "support/PseudoTerminal.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tervu::headless {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The build folder: tervu12 and the shim are there.
std::string BinaryDir()
{
    const QByteArray dir = qgetenv("TERVU_TEST_BINARY_DIR");
    if (!dir.isEmpty())
        return dir.toStdString();
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath().toStdString();
}

// Polls until done() or the deadline; returns done().
bool WaitFor(const std::function<bool()>& done, Clock::duration deadline = 30s)
{
    const auto end = Clock::now() + deadline;
    while (!done() && Clock::now() < end)
        std::this_thread::sleep_for(10ms);
    return done();
}

// A child of the test: tervu12 started with its own environment, stdout
// onto a given descriptor; killed if it outlives the test.
class Tervu12Child {
public:
    // prepare runs in the child before exec: async-signal-safe calls only.
    Tervu12Child(std::vector<std::string> args, const std::map<std::string, std::string>& vars, int out,
                 const std::string& errFile, const std::function<void()>& prepare = {})
    {
        args.insert(args.begin(), BinaryDir() + "/tervu12");
        std::vector<std::string> env = ChildEnvironment(vars, [](const std::string& name) {
            return name == "LD_PRELOAD" || name.starts_with("TERVU_SHIM_");
        });
        std::vector<char*> argv = CStrings(args);
        std::vector<char*> envp = CStrings(env);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (prepare)
                prepare();
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(err);
        ::close(in);
    }
    ~Tervu12Child()
    {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Tervu12Child(const Tervu12Child&) = delete;
    Tervu12Child& operator=(const Tervu12Child&) = delete;

    pid_t Pid() const { return pid_; }

    // The wait status once it has ended, nullopt while it runs.
    std::optional<int> Ended()
    {
        int status = 0;
        if (!status_ && pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = status;
        return status_;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class RecorderEnds : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(QString::fromStdString(BinaryDir() + "/tervu12")).isExecutable()
            || !QFileInfo::exists(QString::fromStdString(Shim())))
            GTEST_SKIP() << "tervu12 and the pty shim are not built";
        ASSERT_TRUE(dir_.isValid());
        ASSERT_FALSE(pty_.SlavePath().empty()) << "no pseudo-terminal available";
        QFile settings(QString::fromStdString(Path("tervu.ini")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly)); // empty: port 2
        devNull_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    void TearDown() override
    {
        if (devNull_ >= 0)
            ::close(devNull_);
    }

    static std::string Shim() { return BinaryDir() + "/tests/shim/libtervu_ptyshim.so"; }
    std::string Path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)).toStdString(); }
    std::string Err() const { return ReadFile(Path("stderr.txt")); }

    // --record on the pty with the shim, or with --simulate when not onPty.
    std::vector<std::string> Args(std::vector<std::string> more, bool onPty = true) const
    {
        more.insert(more.end(), {"--settings", Path("tervu.ini")});
        if (onPty)
            more.insert(more.end(), {"--port", "COM2=" + pty_.SlavePath()});
        else
            more.emplace_back("--simulate=0,1,1000,2048,4095,15,16,4080");
        return more;
    }
    std::map<std::string, std::string> ShimVars() const
    {
        return {{"LD_PRELOAD", Shim()},
                {"TERVU_SHIM_COUNT_FILE", Path("counts.txt")},
                {"ASAN_OPTIONS", AsanOptionsWithPreload()}};
    }

    // Waits for the child's end; true when it exited with exitCode. A child
    // that does not end is a failure.
    static void ExpectExit(Tervu12Child& child, int exitCode, const std::string& err)
    {
        ASSERT_TRUE(WaitFor([&] { return child.Ended().has_value(); })) << "still running; stderr:\n" << err;
        const int status = *child.Ended();
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), exitCode) << err;
    }

    // A recording that ran to its end or its stop: exit 0, or 1 where a
    // loaded machine woke late and missed a sample, which it then says.
    static void ExpectRecorded(Tervu12Child& child, const std::function<std::string()>& err)
    {
        ASSERT_TRUE(WaitFor([&] { return child.Ended().has_value(); })) << "still running; stderr:\n" << err();
        const int status = *child.Ended();
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (WEXITSTATUS(status) != 0) {
            EXPECT_EQ(WEXITSTATUS(status), 1) << err();
            EXPECT_NE(err().find("missed: a sample came later than its time"), std::string::npos) << err();
        }
    }

    QTemporaryDir dir_;
    PseudoTerminal pty_;
    int devNull_ = -1;
};

// The ways the output can hold a recording up, and what ends it: the
// process exits on its own with a message, the port closed.
TEST_F(RecorderEnds, BlockedOrVanishedOutputEndsWithThePortClosed)
{
    enum class Output { PipeClosedAfterTwoLines, FifoNobodyOpens, PipeNobodyReads };
    struct Case {
        const char* Name;
        Output Kind;
        int Signal; // 0: none
        int ExitCode;
        const char* Message;
    };
    const Case cases[] = {
        {"the reader goes away", Output::PipeClosedAfterTwoLines, 0, 1,
         "tervu12: cannot write standard output: Broken pipe\n"},
        {"FIFO without reader, SIGTERM", Output::FifoNobodyOpens, SIGTERM, 0,
         "stopped while waiting for a reader of "},
        {"FIFO without reader, SIGINT", Output::FifoNobodyOpens, SIGINT, 0, "stopped while waiting for a reader of "},
        // The samples due while nobody read were missed.
        {"pipe nobody reads, SIGTERM", Output::PipeNobodyReads, SIGTERM, 1,
         "tervu12: stopped while standard output took nothing; the last sample was not written\n"},
        {"pipe nobody reads, SIGINT", Output::PipeNobodyReads, SIGINT, 1,
         "tervu12: stopped while standard output took nothing; the last sample was not written\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(QString::fromStdString(Path("counts.txt")));
        std::vector<std::string> args{"--record", "60s", "--interval", "1"};
        int fds[2] = {-1, -1};
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        if (c.Kind == Output::FifoNobodyOpens) {
            const std::string fifo = Path("fifo");
            ::unlink(fifo.c_str());
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            args.insert(args.end(), {"--output", fifo});
        }
        if (c.Kind == Output::PipeNobodyReads) {
            ASSERT_EQ(::fcntl(fds[0], F_SETPIPE_SZ, 4096), 4096); // full after a few lines
        }
        Tervu12Child child(Args(args), ShimVars(), fds[1], Path("stderr.txt"));
        ::close(fds[1]);

        switch (c.Kind) {
        case Output::PipeClosedAfterTwoLines: {
            std::string got;
            char buffer[256];
            while (std::count(got.begin(), got.end(), '\n') < 2) {
                const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
                ASSERT_GT(n, 0) << Err();
                got.append(buffer, static_cast<std::size_t>(n));
            }
            EXPECT_TRUE(got.starts_with("t/s\t")) << got;
            break;
        }
        case Output::FifoNobodyOpens:
            ASSERT_TRUE(WaitFor([&] { return Err().find("waiting for a reader") != std::string::npos; })) << Err();
            break;
        case Output::PipeNobodyReads: {
            // Stalled: a pipe of one page takes one write and then refuses
            // to wake a poll; nothing more arrives although a sample is due
            // every millisecond, and the process sleeps.
            const auto queued = [&] {
                int n = 0;
                ::ioctl(fds[0], FIONREAD, &n);
                return n;
            };
            const auto sleeping = [&] {
                const std::string stat = ReadFile("/proc/" + std::to_string(child.Pid()) + "/stat");
                const std::size_t name = stat.rfind(')');
                return name != std::string::npos && stat.compare(name, 4, ") S ") == 0;
            };
            int before = -1;
            ASSERT_TRUE(WaitFor([&] {
                const int now = queued();
                std::this_thread::sleep_for(300ms);
                return now > 0 && std::exchange(before, now) == now && sleeping();
            })) << Err();
            break;
        }
        }
        if (c.Kind != Output::PipeNobodyReads)
            ::close(fds[0]);
        if (c.Signal != 0)
            ::kill(child.Pid(), c.Signal);
        ExpectExit(child, c.ExitCode, Err());
        if (c.Kind == Output::PipeNobodyReads)
            ::close(fds[0]);
        EXPECT_NE(Err().find(c.Message), std::string::npos) << Err();
        if (c.Kind == Output::PipeNobodyReads) {
            EXPECT_NE(Err().find("missed: a sample came later than its time"), std::string::npos) << Err();
        }
        // Counted at a normal exit only; the break ends when the port closes.
        EXPECT_EQ(ParseCounts(ReadFile(Path("counts.txt")))["TIOCCBRK"], 1) << Err();
    }
}

// A request to close, however it comes, ends the recorder and the window
// alike with the port closed and exit code 0; an "ignore" inherited for
// SIGHUP (nohup) stays.
TEST_F(RecorderEnds, StopSignalsCloseThePort)
{
    enum class Run { Recorder, Window };
    struct Case {
        const char* Name;
        Run What;
        int Signal;
        bool HangupIgnored; // by the parent: SIGHUP changes nothing, SIGTERM comes after it
    };
    const Case cases[] = {
        {"recorder, SIGTERM", Run::Recorder, SIGTERM, false},
        {"recorder, SIGINT", Run::Recorder, SIGINT, false},
        {"recorder, SIGHUP", Run::Recorder, SIGHUP, false},
        {"recorder, SIGHUP ignored", Run::Recorder, SIGHUP, true},
        {"window, SIGTERM", Run::Window, SIGTERM, false},
        {"window, SIGINT", Run::Window, SIGINT, false},
        {"window, SIGHUP", Run::Window, SIGHUP, false},
        {"window, SIGHUP ignored", Run::Window, SIGHUP, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(QString::fromStdString(Path("counts.txt")));
        QFile::remove(QString::fromStdString(Path("log.txt")));
        std::map<std::string, std::string> vars = ShimVars();
        vars["TERVU_SHIM_LOG_FILE"] = Path("log.txt");
        vars["QT_QPA_PLATFORM"] = "offscreen";
        const std::vector<std::string> args =
            c.What == Run::Recorder ? Args({"--record", "60s", "--interval", "10"}) : Args({});
        const auto prepare = [ignore = c.HangupIgnored] {
            if (ignore)
                ::signal(SIGHUP, SIG_IGN);
        };
        Tervu12Child child(args, vars, devNull_, Path("stderr.txt"), prepare);
        // The break is on: the box has its supply.
        ASSERT_TRUE(WaitFor([&] { return ReadFile(Path("log.txt")).find("TIOCSBRK") != std::string::npos; }))
            << Err();
        ::kill(child.Pid(), c.Signal);
        if (c.HangupIgnored) {
            std::this_thread::sleep_for(300ms);
            EXPECT_FALSE(child.Ended().has_value()) << "ended by an ignored SIGHUP";
            ::kill(child.Pid(), SIGTERM);
        }
        if (c.What == Run::Recorder)
            ExpectRecorded(child, [this] { return Err(); });
        else
            ExpectExit(child, 0, Err());
        // Every break ended: the window opens the port twice as it starts.
        std::map<std::string, int> counts = ParseCounts(ReadFile(Path("counts.txt")));
        EXPECT_GE(counts["TIOCCBRK"], 1) << Err();
        EXPECT_EQ(counts["TIOCCBRK"], counts["TIOCSBRK"]) << Err();
    }
}

// On an adapter whose status reads each wait a second (usb:1000) a sample
// takes about 96 s; a stop in the middle of one ends it within about a
// second, with a line that says so, the port closed and nothing missed.
// (The bound is the harness's 30 s, not a timing threshold.)
TEST_F(RecorderEnds, AStopEndsASlowSampleInHand)
{
    const std::string output = Path("slow.txt");
    std::map<std::string, std::string> vars = ShimVars();
    vars["TERVU_SHIM_LOG_FILE"] = Path("slow-log.txt");
    Tervu12Child child(Args({"--record", "300s", "--interval", "1000", "--adapter", "COM2=usb:1000", "--output",
                             output}),
                       vars, devNull_, Path("stderr.txt"));
    // In the sample: its first status read is done (the open reads none),
    // however late a loaded machine got there after the header.
    ASSERT_TRUE(WaitFor([&] {
        return ReadFile(output).ends_with("\r\n")
            && ReadFile(Path("slow-log.txt")).find("TIOCMGET") != std::string::npos;
    })) << Err();
    ::kill(child.Pid(), SIGINT);
    ExpectExit(child, 0, Err());
    EXPECT_NE(Err().find("tervu12: stopped during a sample, which is not written; closing " + pty_.SlavePath()),
              std::string::npos)
        << Err();
    EXPECT_EQ(ReadFile(output), "t/s\tCh1/V\tCh2/V\tCh3/V\tCh4/V\tCh5/V\tCh6/V\tCh7/V\tCh8/V\r\n");
    EXPECT_EQ(ParseCounts(ReadFile(Path("counts.txt")))["TIOCCBRK"], 1) << Err();
}

// Started with a standard descriptor closed, no file of the run may take
// its number: Qt's own event descriptor would get the messages meant for
// stderr, or the output file the lines meant for a terminal. It is
// /dev/null instead.
TEST_F(RecorderEnds, AClosedStandardDescriptorTakesNoFileOfTheRun)
{
    for (const int closed : {0, 1, 2}) {
        SCOPED_TRACE(closed);
        const std::string output = Path("closed.txt");
        QFile::remove(QString::fromStdString(output));
        // Without stderr a missed sample could not be told from a failure:
        // a second's interval misses none.
        Tervu12Child child(Args({"--record", "60s", "--interval", closed == 2 ? "1000" : "10", "--output", output},
                                false),
                           {}, devNull_, Path("stderr.txt"), [closed] { ::close(closed); });
        ASSERT_TRUE(WaitFor([&] { return ReadFile(output).starts_with("t/s\t"); })) << Err();
        const std::string fd = "/proc/" + std::to_string(child.Pid()) + "/fd/" + std::to_string(closed);
        std::error_code error;
        EXPECT_EQ(std::filesystem::read_symlink(fd, error), "/dev/null") << error.message();
        ::kill(child.Pid(), SIGTERM);
        ExpectRecorded(child, [this] { return Err(); });
    }
}

// Full disks: nothing but whole lines stay in the file, which --append then
// takes as it is.
TEST_F(RecorderEnds, FullDiskKeepsOnlyCompleteLines)
{
    {
        // A device that is always full: the error path.
        Tervu12Child child(Args({"--record", "10s", "--output", "/dev/full"}, false), {}, devNull_,
                           Path("stderr.txt"));
        ExpectExit(child, 1, Err());
        EXPECT_EQ(Err(), "tervu12: cannot write /dev/full: No space left on device\n");
    }

    // A file size limit cuts a write short part-way through a line, as a
    // full disk does, and fails the next one.
    const std::string output = Path("limited.txt");
    constexpr rlim_t Limit = 1000;
    // SIGXFSZ at its default, as a shell leaves it: the run ignores it.
    const auto limit = [] {
        const rlimit size{Limit, Limit};
        ::setrlimit(RLIMIT_FSIZE, &size);
        ::signal(SIGXFSZ, SIG_DFL);
    };
    {
        Tervu12Child child(Args({"--record", "10s", "--interval", "1", "--output", output}, false), {}, devNull_,
                           Path("stderr.txt"), limit);
        ExpectExit(child, 1, Err());
        EXPECT_EQ(Err(), "tervu12: cannot write " + output + ": File too large\n");
    }
    const std::string kept = ReadFile(output);
    EXPECT_TRUE(kept.starts_with("t/s\t")) << kept;
    EXPECT_TRUE(kept.ends_with("\r\n")) << kept;
    EXPECT_LT(kept.size(), Limit);

    Tervu12Child append(Args({"--record", "100", "--interval", "20", "--append", "--output", output}, false), {},
                        devNull_, Path("stderr.txt"));
    ExpectRecorded(append, [this] { return Err(); });
    const std::string added = ReadFile(output);
    EXPECT_TRUE(added.starts_with(kept));
    EXPECT_GT(added.size(), kept.size());
    EXPECT_TRUE(added.ends_with("\r\n"));
}

// ---------------------------------------------------------------- reopening

// The simulated box behind a port that is lost at the first sample and whose
// later opens all fail on a line request, not on the open itself.
class PortFailingOnLines : public link::SimulatedBox {
public:
    enum class Kind { Open, LineFailed, Close };
    struct Event {
        Kind What;
        Clock::time_point At;
    };
    std::vector<Event> Events;

    link::Handle CreateFile(const std::string& device) override
    {
        Note(Kind::Open);
        failedSinceOpen_ = false;
        return SimulatedBox::CreateFile(device);
    }
    bool SetCommBreak(link::Handle h) override { return LineWorks() && SimulatedBox::SetCommBreak(h); }
    bool EscapeCommFunction(link::Handle h, link::EscapeFunction f) override
    {
        return LineWorks() && SimulatedBox::EscapeCommFunction(h, f);
    }
    bool GetCommModemStatus(link::Handle h, std::uint32_t& status) override
    {
        status = 0;
        return LineWorks() && SimulatedBox::GetCommModemStatus(h, status);
    }
    bool CloseHandle(link::Handle h) override
    {
        Note(Kind::Close);
        return SimulatedBox::CloseHandle(h);
    }

private:
    void Note(Kind what) { Events.push_back({what, Clock::now()}); }
    bool LineWorks()
    {
        if (lineCallsLeft_ > 0) {
            --lineCallsLeft_;
            return true;
        }
        if (!failedSinceOpen_)
            Note(Kind::LineFailed);
        failedSinceOpen_ = true;
        return false;
    }

    int lineCallsLeft_ = 3; // the first open's: break on, DTR off, RTS off
    bool failedSinceOpen_ = false;
};

TEST(RecorderReopenTest, AReopenThatFailsOnALineRequestLetsThePortGoAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile(dir.filePath(QStringLiteral("tervu.ini"))).open(QIODevice::WriteOnly);
    auto port = std::make_unique<PortFailingOnLines>();
    PortFailingOnLines& events = *port;
    link::LinkSetup link;
    link.Platform = std::move(port);
    Tervuhard::InstallPlatform(link.Platform.get());

    RecordRequest options;
    options.Record = "2500"; // lost at once, tries at 1 s and at 2 s
    options.Interval = "100";
    options.Output = dir.filePath(QStringLiteral("out.txt"));
    EXPECT_EQ(RunRecorder(options, settings::AppSettings(dir.filePath(QStringLiteral("tervu.ini"))), link), 1);
    Tervuhard::InstallPlatform(nullptr);

    using Kind = PortFailingOnLines::Kind;
    std::vector<Kind> kinds;
    for (const auto& e : events.Events)
        kinds.push_back(e.What);
    const std::vector<Kind> expected{Kind::Open,       Kind::LineFailed, Kind::Close, // lost
                                     Kind::Open,       Kind::LineFailed, Kind::Close, // first try
                                     Kind::Open,       Kind::LineFailed, Kind::Close};
    ASSERT_EQ(kinds, expected);
    // The first try's port is let go when its request fails, not when the
    // next try comes a second later: the wait is after the close.
    const auto& e = events.Events;
    EXPECT_LT(e[5].At - e[4].At, e[6].At - e[5].At);
}

} // namespace
} // namespace tervu::headless
