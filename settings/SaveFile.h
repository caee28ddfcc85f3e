// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the settings file so that it keeps its owner, group, mode and hard
// links, and survives a crash or power loss as the old or the new file
// wherever that can be had.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#ifndef _WIN32
#  include <sys/types.h>
#endif

namespace tervu::settings::save {

#ifndef _WIN32

enum class Way {
    Replace, // a new file beside it, synced, renamed over it, the folder synced
    InPlace, // the file itself rewritten and synced, as the Windows functions do
};

struct FileFacts {
    bool Exists = false;
    uid_t Owner = 0;
    gid_t Group = 0;
    nlink_t Links = 1;
};

struct WriterFacts {
    uid_t User = 0;                 // effective user
    bool InFilesGroup = false;      // the effective or a supplementary group is the file's
    bool FolderTakesNewFile = true; // the folder may get a new entry
    bool FileWritable = true;       // the file's own rights let this user write it
};

// Replacing is the way that never leaves half a file, but only when the new
// file can be everything the old one was: the folder takes a new file, no
// other name links the old one, the writer may write the file itself (a
// rename needs only the folder's rights) and can give the new file the old
// one's owner and group (root can; another user only for a file that is his,
// in a group he is in). Otherwise the file is written in place. A missing
// file is created by replacing.
Way ChooseWay(const FileFacts& file, const WriterFacts& writer);

// Who, besides root, has a hand in the way to a file: owns a folder on it
// or a symbolic link followed to it. Root writes there only what that one
// user could have written himself.
struct WayFacts {
    bool SeveralUsers = false; // more than one such user, or a folder any user may change
    bool OneUser = false;
    uid_t User = 0;             // with OneUser
    uid_t FolderOwner = 0;      // of the folder that holds the file
    bool SharedFolder = false;  // other users may add to that folder (a sticky /tmp included)
};

// Whether root may write the file (fileOwner; none: a new one) at the end of
// such a way: only a file of that user, or a new one in that user's folder;
// in a shared folder no file with a second name, which may be a file of
// root's linked there.
bool RootMayWrite(const WayFacts& way, bool exists, uid_t fileOwner, nlink_t fileLinks = 1);

// Whether a symbolic link is followed: never another user's link in a
// folder that every user may add to (a sticky one such as /tmp), unless the
// folder is that user's; for root, only root's own links and the folder
// owner's.
bool FollowsLink(uid_t writer, uid_t linkOwner, uid_t folderOwner, mode_t folderMode);
#endif

// Writes bytes as the file at path, through symbolic links to their target,
// creating it and its folders when missing; folders and a file that root
// creates get the owner of the folder they are made in. A replace that turns
// out not to be possible after all (no temporary file, owner, mode or
// extended attributes not settable) falls back to writing in place; one
// that fails otherwise (a full disk) leaves the file as it was, as does an
// in-place write that finds no room for the new text. False when the file
// could not be written.
// Windows (SaveFileWindows.cpp): path is UTF-8; the file is replaced with
// ReplaceFileW, which keeps its attributes and security, else written in place.
// A replace that fails once the old file has moved (the new one held by a
// scanner) is finished by a move, tried again while the file is in use; when
// that fails too, the old file is put back, or, where it cannot be, the new
// text stays beside it under its temporary name: never is every copy gone.
bool Write(const std::string& path, std::string_view bytes);

#ifdef _WIN32
// The calls of a replace that can fail half-way, to be faked in tests; each
// leaves its error code for GetLastError as the system's does.
struct FileCalls {
    // ReplaceFileW with the backup named.
    std::function<bool(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup)> Replace;
    // MoveFileExW.
    std::function<bool(const wchar_t* from, const wchar_t* to, unsigned long flags)> Move;
    // Sleep, between the attempts of a move.
    std::function<void(unsigned ms)> Wait;
};
FileCalls SystemFileCalls();
bool Write(const std::string& path, std::string_view bytes, const FileCalls& calls);
#endif

} // namespace tervu::settings::save
