// SPDX-License-Identifier: GPL-3.0-or-later
// The port lock against what other users may leave in the shared lock
// directory, the note of exclusive use against a /proc of the test's own
// making, and the device check that comes before any open.
#include "link/ports/DeviceClass.h"
#include "link/ports/DeviceLock.h"
#include "link/ports/Processes.h"
#include "link/ports/SerialPlatform.h"
#include "support/AsNobody.h"
#include "support/PseudoTerminal.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

// Every open of this path is counted: whether a device was opened at all.
std::string countedPath;
std::atomic<int> countedOpens{0};

} // namespace

extern "C" int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, unsigned int));
        va_end(args);
    }
    if (!countedPath.empty() && countedPath == path)
        ++countedOpens;
    using OpenFunction = int (*)(const char*, int, ...);
    static const auto real = reinterpret_cast<OpenFunction>(::dlsym(RTLD_NEXT, "open"));
    return real(path, flags, mode);
}

namespace {

namespace fs = std::filesystem;
using tervu::link::DeviceLock;
using tervu::link::LockOutcome;

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}


// A device number no test machine's lock directory will hold a lock for.
const dev_t TestDevice = ::makedev(4000, 17);

// What somebody else may have left at the lock file's name.
TEST(DeviceLockTest, OnlyAPlainFileOfOurOwnIsWrittenCutOrRemoved)
{
    enum class Shape { LeftBehind, HardLink, SymbolicLink, Fifo, AnotherUsersFile, SwappedWhileHeld };
    struct Case {
        const char* What;
        Shape Kind;
        LockOutcome Outcome;
        bool Noted;         // the note of exclusive use is written
        bool RemovedAtEnd;  // nothing is left at the name after the release
    };
    const Case cases[] = {
        {"a file a dead run left", Shape::LeftBehind, LockOutcome::Held, true, true},
        {"a second name of another file", Shape::HardLink, LockOutcome::Unavailable, false, false},
        {"a symbolic link to another file", Shape::SymbolicLink, LockOutcome::Unavailable, false, false},
        {"a FIFO", Shape::Fifo, LockOutcome::Unavailable, false, false},
        {"another user's file", Shape::AnotherUsersFile, LockOutcome::Held, false, true},
        {"a file put in its place while held", Shape::SwappedWhileHeld, LockOutcome::Held, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        if (c.Kind == Shape::AnotherUsersFile && ::geteuid() != 0)
            continue; // a file of another user takes root to make
        TempDir dir("tervu-lock");
        const fs::path name = dir.Path() / tervu::link::DeviceLockName(TestDevice);
        const fs::path other = dir.Path() / "precious";
        Write(other, "precious\n");
        switch (c.Kind) {
        case Shape::LeftBehind: Write(name, ""); break;
        case Shape::HardLink: ASSERT_EQ(::link(other.c_str(), name.c_str()), 0); break;
        case Shape::SymbolicLink: fs::create_symlink(other, name); break;
        case Shape::Fifo: ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0); break;
        case Shape::AnotherUsersFile:
            Write(name, "theirs\n");
            ASSERT_EQ(::chown(name.c_str(), NobodyId, NobodyId), 0);
            break;
        case Shape::SwappedWhileHeld: break;
        }
        // Read through its own descriptor: the name may be gone at the end.
        const int watched = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);

        DeviceLock lock;
        EXPECT_EQ(lock.Take(dir.Path(), TestDevice), c.Outcome);
        EXPECT_EQ(lock.NoteExclusive(), c.Noted);
        if (c.Kind == Shape::SwappedWhileHeld) {
            Write(dir.Path() / "newcomer", "newcomer\n");
            ASSERT_EQ(::rename((dir.Path() / "newcomer").c_str(), name.c_str()), 0);
        }
        lock.Release();

        EXPECT_EQ(ReadAll(other), "precious\n");
        EXPECT_EQ(!fs::exists(fs::symlink_status(name)), c.RemovedAtEnd);
        if (c.Kind == Shape::AnotherUsersFile) {
            char text[16] = {};
            EXPECT_EQ(::pread(watched, text, sizeof text - 1, 0), 7);
            EXPECT_STREQ(text, "theirs\n") << "not written, not cut";
        }
        if (c.Kind == Shape::SwappedWhileHeld) {
            EXPECT_EQ(ReadAll(name), "newcomer\n");
        }
        if (watched >= 0)
            ::close(watched);
    }
}

// A /proc of the test's own: a boot id, the processes a note may name, and
// the descriptors of processes that have the device open.
class FakeProc {
public:
    explicit FakeProc(const fs::path& root) : root_(root)
    {
        fs::create_directories(root_ / "sys/kernel/random");
        Write(root_ / "sys/kernel/random/boot_id", std::string(Boot) + "\n");
    }
    const fs::path& Root() const { return root_; }

    void Process(pid_t pid, std::uint64_t startTime)
    {
        fs::create_directories(root_ / std::to_string(pid) / "fd");
        // Field 22 is the start time; the name may hold blanks and brackets.
        std::string stat = std::to_string(pid) + " (a (b) c) S";
        for (int field = 4; field < 22; ++field)
            stat += " 0";
        Write(root_ / std::to_string(pid) / "stat", stat + " " + std::to_string(startTime) + " 0 0\n");
    }
    void Holds(pid_t pid, const std::string& device)
    {
        fs::create_symlink(device, root_ / std::to_string(pid) / "fd" / "3");
    }
    // Its descriptors cannot be looked at (another user's, for a user).
    void Hidden(pid_t pid)
    {
        fs::create_directories(root_ / std::to_string(pid));
        Write(root_ / std::to_string(pid) / "fd", "");
    }

    static constexpr const char* Boot = "5c1e7a42-0000-4000-8000-000000000001";

private:
    fs::path root_;
};

// Whether a note of exclusive use lets the next run take the flag over: only
// when its writer, in this boot, is gone and nobody else has the tty.
TEST(DeviceLockTest, ANoteIsTakenOverOnlyFromAWriterThatIsGone)
{
    constexpr pid_t Writer = 4242;
    constexpr pid_t Other = 5151;
    struct Case {
        const char* What;
        std::string Note;
        std::optional<std::uint64_t> WriterStart; // the process of that number now; none: no such process
        enum { Nobody, Holder, Hidden } Others;
        bool TakenOver;
    };
    const std::string note = "exclusive 4242 1000 " + std::string(FakeProc::Boot) + "\n";
    const Case cases[] = {
        {"its writer is gone", note, std::nullopt, Case::Nobody, true},
        {"its writer still runs", note, 1000, Case::Nobody, false},
        {"its writer's number is another process's now", note, 2000, Case::Nobody, true},
        {"another process has the tty", note, std::nullopt, Case::Holder, false},
        {"a process whose descriptors cannot be seen", note, std::nullopt, Case::Hidden, false},
        {"a note from another boot", "exclusive 4242 1000 another-boot\n", std::nullopt, Case::Nobody, false},
        {"a note that names nobody", "exclusive\n", std::nullopt, Case::Nobody, false},
        {"a note cut short", "exclusive 4242 1000", std::nullopt, Case::Nobody, false},
        {"no note", "", std::nullopt, Case::Nobody, false},
    };
    PseudoTerminal pty;
    ASSERT_FALSE(pty.SlavePath().empty());
    struct stat slave {};
    ASSERT_EQ(::stat(pty.SlavePath().c_str(), &slave), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TempDir dir("tervu-lock");
        FakeProc proc(dir.Path() / "proc");
        if (c.WriterStart)
            proc.Process(Writer, *c.WriterStart);
        if (c.Others == Case::Holder) {
            proc.Process(Other, 1);
            proc.Holds(Other, pty.SlavePath());
        }
        if (c.Others == Case::Hidden)
            proc.Hidden(Other);
        Write(dir.Path() / tervu::link::DeviceLockName(slave.st_rdev), c.Note);

        DeviceLock lock(proc.Root());
        ASSERT_EQ(lock.Take(dir.Path(), slave.st_rdev), LockOutcome::Held);
        EXPECT_EQ(lock.LeftExclusive(), c.TakenOver);
    }
}

TEST(DeviceLockTest, TheNoteNamesItsWriter)
{
    TempDir dir("tervu-lock");
    DeviceLock lock;
    ASSERT_EQ(lock.Take(dir.Path(), TestDevice), LockOutcome::Held);
    ASSERT_TRUE(lock.NoteExclusive());
    const std::optional<tervu::link::ProcessIdentity> self = tervu::link::IdentityOf(::getpid());
    ASSERT_TRUE(self);
    const std::optional<tervu::link::ProcessIdentity> written =
        tervu::link::ParseNote(ReadAll(dir.Path() / tervu::link::DeviceLockName(TestDevice)));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, *self);
    EXPECT_EQ(written->BootId.size(), 36u);
}

// A lock held by another process: the message names it and the lock file; a
// lock held by a user who could not open the device keeps nobody out.
TEST(DeviceLockTest, ABusyLockNamesItsHolderUnlessThatOneCouldNotUseTheDevice)
{
    struct Case {
        const char* What;
        bool HolderIsNobody;
        mode_t DeviceMode;
        LockOutcome Outcome;
    };
    const Case cases[] = {
        {"a run of this user", false, 0600, LockOutcome::Busy},
        {"a user who may use the device", true, 0666, LockOutcome::Busy},
        {"a user the device is closed to", true, 0600, LockOutcome::Unavailable},
    };
    PseudoTerminal pty;
    ASSERT_FALSE(pty.SlavePath().empty());
    struct stat slave {};
    ASSERT_EQ(::stat(pty.SlavePath().c_str(), &slave), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        if (c.HolderIsNobody && ::geteuid() != 0)
            continue; // another user takes root
        TempDir dir("tervu-lock");
        ASSERT_EQ(::chmod(dir.Path().c_str(), 01777), 0); // as /run/lock
        ASSERT_EQ(::chmod(pty.SlavePath().c_str(), c.DeviceMode), 0);
        const fs::path name = dir.Path() / tervu::link::DeviceLockName(slave.st_rdev);

        int ready[2] = {-1, -1};
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            if (c.HolderIsNobody
                && (::setgroups(0, nullptr) != 0 || ::setgid(NobodyId) != 0 || ::setuid(NobodyId) != 0))
                ::_exit(2);
            DeviceLock theirs;
            const char held = theirs.Take(dir.Path(), slave.st_rdev) == LockOutcome::Held ? 'y' : 'n';
            (void)!::write(ready[1], &held, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char held = 0;
        EXPECT_EQ(::read(ready[0], &held, 1), 1);
        ::close(ready[0]);
        EXPECT_EQ(held, 'y');

        DeviceLock lock;
        EXPECT_EQ(lock.Take(dir.Path(), slave.st_rdev, pty.SlavePath()), c.Outcome);
        if (c.Outcome == LockOutcome::Busy) {
            EXPECT_EQ(lock.Holder(), "process " + std::to_string(holder) + " of user "
                          + tervu::link::UserName(c.HolderIsNobody ? NobodyId : ::geteuid()) + " holds the lock "
                          + name.string());
        }
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    }
}

// sysfs says what a device is before anything opens it.
TEST(DeviceClassTest, OnlyTtysAndPseudoTerminalsMayBeOpened)
{
    struct Case {
        const char* What;
        dev_t Device;
        const char* Subsystem; // nullptr: no entry under dev/char
        bool MayOpen;
    };
    const Case cases[] = {
        {"a serial port", ::makedev(4, 65), "tty", true},
        {"a USB adapter", ::makedev(188, 0), "tty", true},
        {"a watchdog", ::makedev(10, 130), "misc", false},
        {"/dev/null", ::makedev(1, 3), "mem", false},
        {"a pseudo-terminal, which sysfs does not list", ::makedev(136, 3), nullptr, true},
        {"a device sysfs does not know", ::makedev(240, 0), nullptr, false},
    };
    TempDir sys("tervu-lock");
    fs::create_directories(sys.Path() / "class");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const fs::path entry = sys.Path() / "dev/char"
            / (std::to_string(::major(c.Device)) + ":" + std::to_string(::minor(c.Device)));
        if (c.Subsystem != nullptr) {
            fs::create_directories(entry);
            fs::create_directories(sys.Path() / "class" / c.Subsystem);
            fs::create_symlink(fs::path("../../../class") / c.Subsystem, entry / "subsystem");
        }
        fs::create_directories(sys.Path() / "dev/char");
        EXPECT_EQ(tervu::link::MayBeSerialDevice(c.Device, sys.Path()), c.MayOpen);
    }
    // Without a sysfs tree nothing is known: the open's own check decides.
    EXPECT_TRUE(tervu::link::MayBeSerialDevice(::makedev(10, 130), sys.Path() / "none"));
}

// A device that sysfs says is no tty is refused without being opened: the
// open itself is what arms a watchdog. /dev/null stands in for one.
TEST(DeviceClassTest, TheRealPortRefusesOtherDevicesBeforeOpeningThem)
{
    if (!fs::exists("/sys/dev/char/1:3/subsystem"))
        GTEST_SKIP() << "no sysfs here";
    tervu::link::PortMap ports;
    ports.Map("COM2", "/dev/null");
    tervu::link::PortTable table(ports);
    tervu::link::SerialPlatform platform(table);
    countedPath = "/dev/null";
    countedOpens = 0;
    EXPECT_LE(platform.CreateFile("COM2"), 0);
    countedPath.clear();
    EXPECT_EQ(countedOpens, 0);
    EXPECT_NE(platform.LastError().find("not a serial port"), std::string::npos) << platform.LastError();
}

} // namespace
