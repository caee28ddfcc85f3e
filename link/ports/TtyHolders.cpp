// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/TtyHolders.h"

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tervu::link {

namespace {

// Finds the other processes that have a given character device open, by walking the numbered
// directories of a proc tree. HoldsDevice compares the device number behind each descriptor of one
// process and stops at the first match. FindTtyHolders collects the matches and sets Incomplete
// when a directory or descriptor could not be examined.
bool ParsePid(std::string_view name, pid_t& pid)
{
    const auto* end = name.data() + name.size();
    auto [ptr, ec] = std::from_chars(name.data(), end, pid);
    // The whole name must be the number: "12a" yields 12 but leaves ptr at the "a", so it is
    // refused.
    return ec == std::errc{} && ptr == end && pid > 0;
}

// Looks through one process's descriptors; false if they could not be read.
bool HoldsDevice(int procDir, const std::string& pidName, dev_t rdev, bool& holds)
{
    holds = false;
    const int fdDir = ::openat(procDir, (pidName + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDir < 0)
        return errno == ENOENT; // gone meanwhile: it holds nothing
    // From here the stream owns fdDir and closedir closes it; only a failed fdopendir leaves that
    // to us.
    DIR* dir = ::fdopendir(fdDir);
    if (dir == nullptr) {
        ::close(fdDir);
        return false;
    }
    bool readable = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        // stat follows the magic link to the open file itself, whatever
        // name it was opened by.
        struct stat st {};
        if (::fstatat(fdDir, entry->d_name, &st, 0) != 0) {
            // ENOENT means the descriptor was closed after readdir listed it.
            if (errno != ENOENT)
                readable = false;
            continue;
        }
        if (S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
            holds = true;
            break;
        }
    }
    ::closedir(dir);
    // A match settles the question even if an earlier descriptor could not be examined.
    return readable || holds;
}

} // namespace

TtyHolders FindTtyHolders(dev_t rdev, const std::filesystem::path& procRoot)
{
    TtyHolders result;
    const int procDir = ::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procDir < 0) {
        result.Incomplete = true;
        return result;
    }
    // The stream gets its own duplicate, so procDir stays usable for the lookups below and is
    // closed separately.
    DIR* dir = ::fdopendir(::dup(procDir));
    if (dir == nullptr) {
        ::close(procDir);
        result.Incomplete = true;
        return result;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        pid_t pid = 0;
        if (!ParsePid(entry->d_name, pid) || pid == self)
            continue;
        const std::string name = entry->d_name;
        struct stat owner {};
        if (::fstatat(procDir, name.c_str(), &owner, 0) != 0)
            continue;
        bool holds = false;
        if (!HoldsDevice(procDir, name, rdev, holds))
            result.Incomplete = true;
        if (holds)
            result.Others.push_back({pid, owner.st_uid});
    }
    ::closedir(dir);
    ::close(procDir);
    return result;
}

} // namespace tervu::link
