#include "settings/SaveFile.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tervu::app::save {

namespace fs = std::filesystem;

Way ChooseWay(const FileFacts& file, const WriterFacts& writer)
{
    if (!file.Exists)
        return Way::Replace;
    if (file.Links > 1 || !writer.FolderTakesNewFile)
        return Way::InPlace;
    if (writer.User == 0 || (file.Owner == writer.User && writer.InFilesGroup))
        return Way::Replace;
    return Way::InPlace;
}

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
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

// Follows symbolic links to the path they end at, which need not exist yet.
fs::path Target(fs::path path)
{
    for (int depth = 0; depth < 40; ++depth) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(path, error)))
            break;
        const fs::path next = fs::read_symlink(path, error);
        if (error)
            break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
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

bool InPlace(const fs::path& target, std::string_view bytes)
{
    Descriptor file(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
    if (file.Get() < 0 || !WriteAll(file.Get(), bytes, 0))
        return false;
    if (::ftruncate(file.Get(), static_cast<off_t>(bytes.size())) != 0 || ::fsync(file.Get()) != 0)
        return false;
    return file.Close();
}

enum class Replaced { Done, NotPossible, Failed };

Replaced Replace(const fs::path& target, std::string_view bytes, const struct stat* old)
{
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::random_device seed;
    std::mt19937 random(seed());
    fs::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = folder / ("." + target.filename().string() + "." + std::to_string(random() % 1000000) + ".tmp");
        // A new file gets the usual mode; a replacement is kept private until
        // it has the old one's.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, old ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            return Replaced::NotPossible;
    }
    if (fd < 0)
        return Replaced::NotPossible;
    Descriptor file(fd);
    struct Remover {
        const fs::path& Path;
        bool Keep = false;
        ~Remover()
        {
            if (!Keep)
                ::unlink(Path.c_str());
        }
    } remover{temporary};

    if (old) {
        struct stat now {};
        if (::fstat(fd, &now) != 0)
            return Replaced::Failed;
        // The owner first: changing it clears the set-id bits that the mode then sets.
        if ((now.st_uid != old->st_uid || now.st_gid != old->st_gid) && ::fchown(fd, old->st_uid, old->st_gid) != 0)
            return Replaced::NotPossible;
        if (::fchmod(fd, old->st_mode & 07777) != 0)
            return Replaced::NotPossible;
    }
    if (!WriteAll(fd, bytes, 0) || ::fsync(fd) != 0 || !file.Close())
        return Replaced::Failed;
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return Replaced::Failed;
    remover.Keep = true;

    // The rename itself lasts only once the folder is on disk.
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0)
        ::fsync(dir.Get());
    return Replaced::Done;
}

} // namespace

bool Write(const std::string& path, std::string_view bytes)
{
    const fs::path target = Target(path);
    std::error_code error;
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), error);

    struct stat old {};
    FileFacts file;
    if (::stat(target.c_str(), &old) == 0) {
        if (!S_ISREG(old.st_mode))
            return false;
        file = {true, old.st_uid, old.st_gid, old.st_nlink};
    } else if (errno != ENOENT) {
        return false;
    }
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const WriterFacts writer{::geteuid(), file.Exists && InGroup(old.st_gid),
                             ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0};

    if (ChooseWay(file, writer) == Way::Replace) {
        const Replaced replaced = Replace(target, bytes, file.Exists ? &old : nullptr);
        if (replaced != Replaced::NotPossible || !file.Exists)
            return replaced == Replaced::Done;
    }
    return InPlace(target, bytes);
}

} // namespace tervu::app::save
