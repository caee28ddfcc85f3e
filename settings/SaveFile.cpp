// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/SaveFile.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tervu::settings::save {

namespace fs = std::filesystem;

Way ChooseWay(const FileFacts& file, const WriterFacts& writer)
{
    if (!file.Exists)
        return Way::Replace;
    if (file.Links > 1 || !writer.FolderTakesNewFile)
        return Way::InPlace;
    if (writer.User == 0)
        return Way::Replace;
    if (file.Owner == writer.User && writer.InFilesGroup && writer.FileWritable)
        return Way::Replace;
    return Way::InPlace;
}

bool RootMayWrite(const WayFacts& way, bool exists, uid_t fileOwner, nlink_t fileLinks)
{
    if (way.SeveralUsers || (way.SharedFolder && exists && fileLinks > 1))
        return false;
    if (!way.OneUser)
        return true;
    return exists ? fileOwner == way.User : way.FolderOwner == way.User;
}

bool FollowsLink(uid_t writer, uid_t linkOwner, uid_t folderOwner, mode_t folderMode)
{
    if (writer == 0)
        return linkOwner == 0 || linkOwner == folderOwner;
    // The kernel's own rule for links in shared folders (protected_symlinks),
    // kept where the system has it switched off.
    const bool shared = (folderMode & S_ISVTX) != 0 && (folderMode & S_IWOTH) != 0;
    return !shared || linkOwner == writer || linkOwner == folderOwner;
}

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int Get() const { return fd_; }
    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool WriteAll(int fd, std::string_view bytes, off_t offset)
{
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

fs::path FolderOf(const fs::path& path)
{
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// Where the path ends after the symbolic links that may be followed; nullopt
// for a link that may not.
std::optional<fs::path> Target(fs::path path, uid_t writer, std::set<uid_t>& linkOwners)
{
    for (int depth = 0; depth < 40; ++depth) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            return path;
        struct stat folder {};
        if (::stat(FolderOf(path).c_str(), &folder) != 0
            || !FollowsLink(writer, link.st_uid, folder.st_uid, folder.st_mode))
            return std::nullopt;
        std::error_code error;
        const fs::path next = fs::read_symlink(path, error);
        if (error)
            return std::nullopt;
        if (link.st_uid != 0)
            linkOwners.insert(link.st_uid);
        path = next.is_absolute() ? next : FolderOf(path) / next;
    }
    return std::nullopt;
}

// The users with a hand in the way to folder: the owners of its folders and
// of the links on the way. A folder any user may change (writable to its
// group or to all without the sticky bit) counts as several.
WayFacts WayTo(const fs::path& folder, std::set<uid_t> users)
{
    WayFacts way;
    bool anybody = false;
    fs::path prefix;
    for (const fs::path& part : folder) {
        prefix /= part;
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != 0)
            users.insert(st.st_uid);
    }
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    if (error)
        return {true};
    prefix.clear();
    for (const fs::path& part : real) {
        prefix /= part;
        struct stat st {};
        if (::stat(prefix.c_str(), &st) != 0)
            return {true};
        if (st.st_uid != 0)
            users.insert(st.st_uid);
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
            anybody = true;
        way.FolderOwner = st.st_uid;
        way.SharedFolder = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    }
    way.SeveralUsers = anybody || users.size() > 1;
    way.OneUser = users.size() == 1;
    if (way.OneUser)
        way.User = *users.begin();
    return way;
}

// Creates the missing folders of path; those root makes belong to the owner
// of the folder they are made in, so that the user's own runs can use them.
void MakeFolders(const fs::path& folder)
{
    std::error_code error;
    if (folder.empty() || fs::is_directory(folder, error))
        return;
    if (const fs::path parent = FolderOf(folder); parent != folder)
        MakeFolders(parent);
    if (::mkdir(folder.c_str(), 0777) != 0)
        return;
    struct stat parent {};
    if (::geteuid() == 0 && ::stat(FolderOf(folder).c_str(), &parent) == 0 && parent.st_uid != 0)
        // Best effort: a folder left root's still takes root's writes.
        [[maybe_unused]] const int owned = ::lchown(folder.c_str(), parent.st_uid, parent.st_gid);
}

bool InGroup(gid_t group)
{
    if (::getegid() == group)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

// The file at name, opened without following a link and without waiting on
// a FIFO, and only when it is still the regular file seen before.
int OpenSame(int dir, const char* name, int access, const struct stat& seen)
{
    const int fd = ::openat(dir, name, access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat now {};
    if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != seen.st_dev || now.st_ino != seen.st_ino
        || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool InPlace(int dir, const char* name, const struct stat& seen, std::string_view bytes)
{
    Descriptor file(OpenSame(dir, name, O_WRONLY, seen));
    if (file.Get() < 0)
        return false;
    // Room for the whole text before the first byte is overwritten: a full
    // disk then leaves the file as it was, not cut after a block.
    struct stat now {};
    if (::fstat(file.Get(), &now) != 0)
        return false;
    const auto size = static_cast<off_t>(bytes.size());
    if (size > now.st_size && ::posix_fallocate(file.Get(), now.st_size, size - now.st_size) != 0) {
        // Best effort: what fallocate may have added before it failed.
        [[maybe_unused]] const int cut = ::ftruncate(file.Get(), now.st_size);
        return false;
    }
    if (!WriteAll(file.Get(), bytes, 0))
        return false;
    if (::ftruncate(file.Get(), size) != 0 || ::fsync(file.Get()) != 0)
        return false;
    return file.Close();
}

// The old file's extended attributes (ACLs, security labels) onto the new
// one; false when one of them cannot be had or set.
bool CopyAttributes(int from, int to)
{
    const ssize_t listSize = ::flistxattr(from, nullptr, 0);
    if (listSize < 0)
        return errno == ENOTSUP;
    std::vector<char> names(static_cast<std::size_t>(listSize) + 1);
    const ssize_t got = ::flistxattr(from, names.data(), names.size());
    if (got < 0)
        return false;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
        const char* name = names.data() + at;
        at += std::char_traits<char>::length(name) + 1;
        const ssize_t valueSize = ::fgetxattr(from, name, nullptr, 0);
        if (valueSize < 0)
            return false;
        std::vector<char> value(static_cast<std::size_t>(valueSize));
        const ssize_t length = ::fgetxattr(from, name, value.data(), value.size());
        if (length < 0 || ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(length), 0) != 0)
            return false;
    }
    return true;
}

enum class Replaced { Done, NotPossible, Failed };

// What an error in making the new file means: only missing rights make
// writing in place the better way; a full disk makes it worse.
Replaced ReplaceError(int error)
{
    return error == EACCES || error == EPERM ? Replaced::NotPossible : Replaced::Failed;
}

Replaced Replace(int dir, const std::string& name, std::string_view bytes, const struct stat* old,
                 const struct stat& folder)
{
    std::random_device seed;
    std::mt19937 random(seed());
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = "." + name + "." + std::to_string(random() % 1000000) + ".tmp";
        // A new file gets the usual mode; a replacement is kept private until
        // it has the old one's.
        fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      old ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            return ReplaceError(errno);
    }
    if (fd < 0)
        return Replaced::NotPossible;
    Descriptor file(fd);
    struct Remover {
        int Dir;
        const std::string& Name;
        bool Keep = false;
        ~Remover()
        {
            if (!Keep)
                ::unlinkat(Dir, Name.c_str(), 0);
        }
    } remover{dir, temporary};

    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return Replaced::Failed;
    // Root's new file in a user's folder is that user's.
    const uid_t owner = old ? old->st_uid : ::geteuid() == 0 ? folder.st_uid : now.st_uid;
    const gid_t group = old ? old->st_gid : ::geteuid() == 0 ? folder.st_gid : now.st_gid;
    // The owner first: changing it clears the set-id bits that the mode then sets.
    if ((now.st_uid != owner || now.st_gid != group) && ::fchown(fd, owner, group) != 0)
        return Replaced::NotPossible;
    if (old) {
        if (::fchmod(fd, old->st_mode & 07777) != 0)
            return Replaced::NotPossible;
        Descriptor was(OpenSame(dir, name.c_str(), O_RDONLY, *old));
        if (was.Get() < 0 || !CopyAttributes(was.Get(), fd))
            return Replaced::NotPossible;
    }
    if (!WriteAll(fd, bytes, 0) || ::fsync(fd) != 0 || !file.Close())
        return Replaced::Failed;
    if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0)
        return Replaced::Failed;
    remover.Keep = true;
    // The rename itself lasts only once the folder is on disk.
    ::fsync(dir);
    return Replaced::Done;
}

} // namespace

bool Write(const std::string& path, std::string_view bytes)
{
    const uid_t user = ::geteuid();
    std::set<uid_t> linkOwners;
    const std::optional<fs::path> target = Target(path, user, linkOwners);
    if (!target || !target->has_filename())
        return false;
    const fs::path folderPath = FolderOf(*target);
    // Root makes no folder where it would write no file: the folders it
    // makes are for a new file, so the way to the nearest existing one must
    // allow that.
    std::error_code error;
    if (user == 0 && !fs::is_directory(folderPath, error)) {
        fs::path existing = folderPath;
        for (fs::path up = FolderOf(existing); !fs::exists(existing, error) && up != existing; up = FolderOf(up))
            existing = up;
        if (!RootMayWrite(WayTo(existing, linkOwners), false, 0))
            return false;
    }
    MakeFolders(folderPath);
    Descriptor dir(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat folder {};
    if (dir.Get() < 0 || ::fstat(dir.Get(), &folder) != 0)
        return false;
    const std::string name = target->filename().string();

    struct stat old {};
    FileFacts file;
    if (::fstatat(dir.Get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        // A link here now was put there since it was followed.
        if (!S_ISREG(old.st_mode))
            return false;
        file = {true, old.st_uid, old.st_gid, old.st_nlink};
    } else if (errno != ENOENT) {
        return false;
    }
    if (user == 0 && !RootMayWrite(WayTo(folderPath, linkOwners), file.Exists, old.st_uid, old.st_nlink))
        return false;
    const WriterFacts writer{user, file.Exists && InGroup(old.st_gid),
                             ::faccessat(dir.Get(), ".", W_OK | X_OK, AT_EACCESS) == 0,
                             !file.Exists || ::faccessat(dir.Get(), name.c_str(), W_OK, AT_EACCESS) == 0};

    if (ChooseWay(file, writer) == Way::Replace) {
        const Replaced replaced = Replace(dir.Get(), name, bytes, file.Exists ? &old : nullptr, folder);
        if (replaced != Replaced::NotPossible || !file.Exists)
            return replaced == Replaced::Done;
    }
    return InPlace(dir.Get(), name.c_str(), old, bytes);
}

} // namespace tervu::settings::save
