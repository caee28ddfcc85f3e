// SPDX-License-Identifier: GPL-3.0-or-later
// What /proc tells of other processes, for the port lock: who holds a lock
// on a file, whether a process is still the one that wrote a note, and
// whether it could have opened a device at all. Linux only; procRoot is
// /proc but for tests.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tervu::link {

// A process as a note names it: its number can be taken by a new process
// once it has ended, its start time and the boot cannot.
struct ProcessIdentity {
    pid_t Pid = 0;
    std::uint64_t StartTime = 0; // clock ticks after boot, /proc/<pid>/stat field 22
    std::string BootId;
    bool operator==(const ProcessIdentity&) const = default;
};

std::optional<ProcessIdentity> IdentityOf(pid_t pid, const std::filesystem::path& procRoot = "/proc");
// This boot's id, empty when it cannot be read.
std::string BootId(const std::filesystem::path& procRoot = "/proc");
// No process of that number: it has ended (or was never there).
bool NoSuchProcess(pid_t pid, const std::filesystem::path& procRoot = "/proc");
// "exclusive PID START BOOT-ID\n" and back; nullopt for any other text.
std::string NoteText(const ProcessIdentity& writer);
std::optional<ProcessIdentity> ParseNote(const std::string& text);

// The processes /proc/locks lists with a lock on the file dev and ino (a
// waiter is no holder).
std::vector<pid_t> LockHolders(dev_t dev, ino_t ino, const std::filesystem::path& procRoot = "/proc");

// Whether the process, with its own user, groups and capabilities, may open
// the device for writing; nullopt when that cannot be told (the process is
// gone, or the device has an access list).
std::optional<bool> CouldWriteDevice(pid_t pid, const std::string& devicePath,
                                     const std::filesystem::path& procRoot = "/proc");

// The process's effective user, nullopt when it is gone.
std::optional<uid_t> UserOf(pid_t pid, const std::filesystem::path& procRoot = "/proc");
// The user's login name, else the number.
std::string UserName(uid_t uid);

} // namespace tervu::link
