// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/Processes.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>
#include <string_view>

#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#ifdef __linux__
#  include <sys/sysmacros.h>
#endif

namespace tervu::link {

namespace {

std::optional<std::string> ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value, int base = 10)
{
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
    return ec == std::errc{} && ptr == end;
}

std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t begin = line.find_first_not_of(" \t", at);
        if (begin == std::string_view::npos)
            break;
        const std::size_t end = std::min(line.find_first_of(" \t", begin), line.size());
        words.push_back(line.substr(begin, end - begin));
        at = end;
    }
    return words;
}

// The value after "Name:" in /proc/<pid>/status, split into words.
std::vector<std::string_view> StatusField(std::string_view status, std::string_view name)
{
    std::size_t at = 0;
    while (at < status.size()) {
        const std::size_t end = std::min(status.find('\n', at), status.size());
        const std::string_view line = status.substr(at, end - at);
        if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ':')
            return Words(line.substr(name.size() + 1));
        at = end + 1;
    }
    return {};
}

std::string ProcPath(const std::filesystem::path& procRoot, pid_t pid, const char* name)
{
    return (procRoot / std::to_string(pid) / name).string();
}

} // namespace

std::string BootId(const std::filesystem::path& procRoot)
{
    const std::optional<std::string> boot = ReadText(procRoot / "sys/kernel/random/boot_id");
    return boot ? boot->substr(0, boot->find('\n')) : std::string();
}

bool NoSuchProcess(pid_t pid, const std::filesystem::path& procRoot)
{
    std::error_code error;
    return !std::filesystem::exists(procRoot / std::to_string(pid), error) && !error;
}

std::optional<ProcessIdentity> IdentityOf(pid_t pid, const std::filesystem::path& procRoot)
{
    const std::optional<std::string> stat = ReadText(ProcPath(procRoot, pid, "stat"));
    const std::string boot = BootId(procRoot);
    if (!stat || boot.empty())
        return std::nullopt;
    // The name in brackets may hold blanks and brackets itself: the fields
    // count from the last ')'. The start time is field 22, the 20th after it.
    const std::size_t name = stat->rfind(')');
    if (name == std::string::npos)
        return std::nullopt;
    const std::vector<std::string_view> fields = Words(std::string_view(*stat).substr(name + 1));
    ProcessIdentity identity{pid, 0, boot};
    if (fields.size() < 20 || !ParseNumber(fields[19], identity.StartTime) || identity.BootId.empty())
        return std::nullopt;
    return identity;
}

std::string NoteText(const ProcessIdentity& writer)
{
    return "exclusive " + std::to_string(writer.Pid) + " " + std::to_string(writer.StartTime) + " " + writer.BootId
        + "\n";
}

std::optional<ProcessIdentity> ParseNote(const std::string& text)
{
    if (text.empty() || text.back() != '\n')
        return std::nullopt;
    const std::vector<std::string_view> words = Words(std::string_view(text).substr(0, text.size() - 1));
    ProcessIdentity writer;
    if (words.size() != 4 || words[0] != "exclusive" || !ParseNumber(words[1], writer.Pid) || writer.Pid <= 0
        || !ParseNumber(words[2], writer.StartTime) || words[3].empty())
        return std::nullopt;
    writer.BootId = words[3];
    return writer;
}

std::vector<pid_t> LockHolders(dev_t dev, ino_t ino, const std::filesystem::path& procRoot)
{
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF", the file as the
    // major and minor number of its file system (hexadecimal) and its inode;
    // "1: -> FLOCK ..." is a process waiting for that lock.
    std::vector<pid_t> holders;
    std::ifstream in(procRoot / "locks");
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string_view> words = Words(line);
        if (words.size() < 6 || words[1] == "->")
            continue;
        const std::string_view file = words[5];
        const std::size_t first = file.find(':');
        const std::size_t second = first == std::string_view::npos ? first : file.find(':', first + 1);
        unsigned int major = 0;
        unsigned int minor = 0;
        ino_t inode = 0;
        pid_t pid = 0;
        if (second == std::string_view::npos || !ParseNumber(file.substr(0, first), major, 16)
            || !ParseNumber(file.substr(first + 1, second - first - 1), minor, 16)
            || !ParseNumber(file.substr(second + 1), inode) || !ParseNumber(words[4], pid))
            continue;
        if (major == ::major(dev) && minor == ::minor(dev) && inode == ino
            && std::find(holders.begin(), holders.end(), pid) == holders.end())
            holders.push_back(pid);
    }
    return holders;
}

std::optional<bool> CouldWriteDevice(pid_t pid, const std::string& devicePath, const std::filesystem::path& procRoot)
{
    struct stat device {};
    if (::stat(devicePath.c_str(), &device) != 0)
        return std::nullopt;
    // An access list grants more than the mode shows.
    if (::getxattr(devicePath.c_str(), "system.posix_acl_access", nullptr, 0) >= 0
        || (errno != ENODATA && errno != ENOTSUP))
        return std::nullopt;
    const std::optional<std::string> status = ReadText(ProcPath(procRoot, pid, "status"));
    if (!status)
        return std::nullopt;
    const std::vector<std::string_view> uids = StatusField(*status, "Uid");
    const std::vector<std::string_view> gids = StatusField(*status, "Gid");
    const std::vector<std::string_view> caps = StatusField(*status, "CapEff");
    uid_t uid = 0;
    gid_t gid = 0;
    std::uint64_t capabilities = 0;
    // The file system user and group decide an open: the fourth of each.
    if (uids.size() < 4 || gids.size() < 4 || caps.empty() || !ParseNumber(uids[3], uid)
        || !ParseNumber(gids[3], gid) || !ParseNumber(caps[0], capabilities, 16))
        return std::nullopt;
    if (uid == 0 || capabilities != 0)
        return true;
    if (uid == device.st_uid)
        return (device.st_mode & S_IWUSR) != 0;
    bool inGroup = gid == device.st_gid;
    for (const std::string_view group : StatusField(*status, "Groups")) {
        gid_t g = 0;
        inGroup = inGroup || (ParseNumber(group, g) && g == device.st_gid);
    }
    return (device.st_mode & (inGroup ? S_IWGRP : S_IWOTH)) != 0;
}

std::optional<uid_t> UserOf(pid_t pid, const std::filesystem::path& procRoot)
{
    const std::optional<std::string> status = ReadText(ProcPath(procRoot, pid, "status"));
    const std::vector<std::string_view> uids = status ? StatusField(*status, "Uid") : std::vector<std::string_view>();
    uid_t uid = 0;
    if (uids.size() < 2 || !ParseNumber(uids[1], uid))
        return std::nullopt;
    return uid;
}

std::string UserName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::to_string(uid);
    return found->pw_name;
}

} // namespace tervu::link
