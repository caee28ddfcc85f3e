// SPDX-License-Identifier: GPL-3.0-or-later
// Other processes holding a tty, found under /proc, and a fake /proc for the
// cases a real one cannot show on demand.
#include "link/ports/TtyHolders.h"
#include "support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using tervu::link::FindTtyHolders;

namespace {

dev_t DeviceOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_rdev : 0;
}

bool Lists(const tervu::link::TtyHolders& holders, pid_t pid)
{
    return std::any_of(holders.Others.begin(), holders.Others.end(), [&](const auto& h) { return h.Pid == pid; });
}

// A child that opens path and waits until it is killed.
pid_t HoldInChild(const std::string& path)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        const char ok = fd >= 0 ? 'y' : 'n';
        (void)::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 'n';
    (void)::read(ready[0], &answer, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    return answer == 'y' ? pid : -1;
}

void Reap(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace

TEST(TtyHolders, FindsAnotherProcessButNeverThisOne)
{
    PseudoTerminal pty;
    ASSERT_FALSE(pty.SlavePath().empty());
    const dev_t rdev = DeviceOf(pty.SlavePath());

    const int own = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(own, 0);
    EXPECT_FALSE(Lists(FindTtyHolders(rdev), ::getpid()));
    EXPECT_TRUE(FindTtyHolders(rdev).Others.empty());

    const pid_t child = HoldInChild(pty.SlavePath());
    ASSERT_GT(child, 0);
    const auto found = FindTtyHolders(rdev);
    EXPECT_TRUE(Lists(found, child));
    EXPECT_EQ(found.Others.size(), 1u);
    Reap(child);
    EXPECT_FALSE(Lists(FindTtyHolders(rdev), child));
    ::close(own);
}

TEST(TtyHolders, FakeProcTree)
{
    PseudoTerminal pty, other;
    const fs::path proc = fs::temp_directory_path() / ("tervu-proc-" + std::to_string(::getpid()));
    fs::remove_all(proc);
    // 100 holds the pty by another of its names, 200 holds another tty,
    // "self" and a non-numeric entry are no processes, our own pid is skipped.
    fs::create_directories(proc / "100" / "fd");
    fs::create_symlink(pty.SlavePath(), proc / "100" / "fd" / "3");
    fs::create_directories(proc / "200" / "fd");
    fs::create_symlink(other.SlavePath(), proc / "200" / "fd" / "0");
    fs::create_directories(proc / "self" / "fd");
    fs::create_symlink(pty.SlavePath(), proc / "self" / "fd" / "0");
    fs::create_directories(proc / std::to_string(::getpid()) / "fd");
    fs::create_symlink(pty.SlavePath(), proc / std::to_string(::getpid()) / "fd" / "4");
    // A process that ended during the walk: a dangling fd link.
    fs::create_directories(proc / "300" / "fd");
    fs::create_symlink("/nonexistent/tty", proc / "300" / "fd" / "5");

    const auto found = FindTtyHolders(DeviceOf(pty.SlavePath()), proc);
    ASSERT_EQ(found.Others.size(), 1u);
    EXPECT_EQ(found.Others[0].Pid, 100);
    EXPECT_FALSE(found.Incomplete);

    // A process whose descriptors cannot be read makes the answer incomplete.
    fs::create_directories(proc / "400" / "fd");
    fs::permissions(proc / "400" / "fd", fs::perms::none);
    if (::geteuid() != 0) {
        EXPECT_TRUE(FindTtyHolders(DeviceOf(pty.SlavePath()), proc).Incomplete);
    }
    fs::permissions(proc / "400" / "fd", fs::perms::owner_all);

    EXPECT_TRUE(FindTtyHolders(DeviceOf(pty.SlavePath()), proc / "missing").Incomplete);
    fs::remove_all(proc);
}
