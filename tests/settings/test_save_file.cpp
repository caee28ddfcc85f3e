// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/AppSettings.h"
#include "settings/SaveFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>

// Runs once, just before the next openat of that name: the window between
// the look at a file and its open, where somebody else may swap it.
std::function<void()> beforeOpenOf;
std::string beforeOpenName;

extern "C" int openat(int dir, const char* name, int flags, ...) noexcept
{
    mode_t mode = 0;
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, unsigned int));
        va_end(args);
    }
    if (beforeOpenOf && name == beforeOpenName)
        std::exchange(beforeOpenOf, nullptr)();
    using OpenatFunction = int (*)(int, const char*, int, ...);
    static const auto real = reinterpret_cast<OpenatFunction>(::dlsym(RTLD_NEXT, "openat"));
    return real(dir, name, flags, mode);
}

namespace {

using tervu::settings::AppSettings;
namespace save = tervu::settings::save;

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

std::string Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "(unreadable)";
}

void Put(const QString& path, const std::string& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes.data(), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
}

struct stat Stat(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

// Runs work in a child process as user and group 65534 with no other groups;
// its result, or nothing when the child could not become that user.
std::optional<bool> AsNobody(const std::function<bool()>& work)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(NoGroup, NoGroup, NoGroup) != 0
            || ::setresuid(Nobody, Nobody, Nobody) != 0)
            ::_exit(2);
        ::_exit(work() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 2)
        return std::nullopt;
    return WEXITSTATUS(status) == 0;
}

TEST(SaveFile, TheWayKeepsWhatTheFileHad)
{
    struct Case {
        const char* what;
        save::FileFacts file;
        save::WriterFacts writer;
        save::Way way;
    };
    using save::Way;
    const std::vector<Case> cases{
        {"a new file", {false, 0, 0, 0}, {1000, false, true}, Way::Replace},
        {"the writer's own file", {true, 1000, 100, 1}, {1000, true, true}, Way::Replace},
        {"root can give the new file any owner", {true, 1000, 100, 1}, {0, false, true}, Way::Replace},
        {"another user's file, writable to the writer", {true, 0, 0, 1}, {1000, false, true}, Way::InPlace},
        {"own file in a group the writer is not in", {true, 1000, 100, 1}, {1000, false, true}, Way::InPlace},
        {"a folder that takes no new file", {true, 1000, 100, 1}, {1000, true, false}, Way::InPlace},
        {"...even for root", {true, 1000, 100, 1}, {0, true, false}, Way::InPlace},
        {"another name links the file", {true, 1000, 100, 2}, {1000, true, true}, Way::InPlace},
        {"...even for root", {true, 0, 0, 3}, {0, true, true}, Way::InPlace},
        {"the writer's own file, made read-only", {true, 1000, 100, 1}, {1000, true, true, false}, Way::InPlace},
    };
    for (const Case& c : cases)
        EXPECT_EQ(save::ChooseWay(c.file, c.writer), c.way) << c.what;
}

TEST(SaveFile, RootWritingAnotherUsersFileKeepsItsOwnerGroupAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString path = dir.filePath("TERVU812.INI");
    Put(path, "[Tervu812]\r\nCOM=3\r\n");
    const QByteArray name = QFile::encodeName(path);
    ASSERT_EQ(::chown(name.constData(), Nobody, NoGroup), 0);
    ASSERT_EQ(::chmod(name.constData(), 02640), 0); // set-group-id: cleared by a change of owner unless set again
    const struct stat before = Stat(path);

    EXPECT_TRUE(AppSettings(path).WriteString("Tervu812", "COM", "1"));
    EXPECT_EQ(Read(path), "[Tervu812]\r\nCOM=1\r\n");
    const struct stat after = Stat(path);
    EXPECT_EQ(after.st_uid, Nobody);
    EXPECT_EQ(after.st_gid, NoGroup);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not written in place";

    // And its owner can still write it.
    const std::optional<bool> wrote =
        AsNobody([&] { return AppSettings(path).WriteString("Tervu812", "COM", "2"); });
    if (!wrote)
        GTEST_SKIP() << "cannot become user 65534 here";
    EXPECT_TRUE(*wrote);
    EXPECT_EQ(Read(path), "[Tervu812]\r\nCOM=2\r\n");
}

TEST(SaveFile, HardLinksStayLinked)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("TERVU812.INI");
    const QString other = dir.filePath("shared.ini");
    Put(path, "[Tervu812]\nCOM=3\n");
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
    const struct stat before = Stat(path);

    EXPECT_TRUE(AppSettings(path).WriteString("Tervu812", "COM", "1"));
    EXPECT_EQ(Read(path), "[Tervu812]\nCOM=1\n");
    EXPECT_EQ(Read(other), "[Tervu812]\nCOM=1\n");
    EXPECT_EQ(Stat(path).st_ino, before.st_ino);
    EXPECT_EQ(Stat(path).st_nlink, 2u);

    EXPECT_TRUE(AppSettings(other).WriteString("Tervu812", "Timer1", "20")) << "a longer file";
    EXPECT_EQ(Read(path), "[Tervu812]\nCOM=1\nTimer1=20\n");
    EXPECT_TRUE(AppSettings(other).WriteString("Tervu812", "Timer1", "2")) << "a shorter file";
    EXPECT_EQ(Read(path), "[Tervu812]\nCOM=1\nTimer1=2\n");
}

// A user who may write the file but not give a new one its owner, and a file
// in a folder that takes no new file: both are written in place.
TEST(SaveFile, WhatCannotBeReplacedIsWrittenInPlace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);

    const QString roots = dir.filePath("roots.ini"); // root's, writable to all
    Put(roots, "[Tervu812]\nCOM=3\n");
    ASSERT_EQ(::chmod(QFile::encodeName(roots).constData(), 0666), 0);

    ASSERT_EQ(::mkdir(QFile::encodeName(dir.filePath("fixed")).constData(), 0555), 0);
    const QString inFixed = dir.filePath("fixed/TERVU812.INI"); // nobody's, in root's read-only folder
    Put(inFixed, "[Tervu812]\r\nCOM=3\r\n");
    ASSERT_EQ(::chown(QFile::encodeName(inFixed).constData(), Nobody, NoGroup), 0);

    const struct stat rootsBefore = Stat(roots);
    const struct stat fixedBefore = Stat(inFixed);
    const std::optional<bool> written = AsNobody([&] {
        return AppSettings(roots).WriteString("Tervu812", "COM", "1")
               && AppSettings(inFixed).WriteString("Tervu812", "Timer1", "20");
    });
    if (!written)
        GTEST_SKIP() << "cannot become user 65534 here";
    EXPECT_TRUE(*written);

    EXPECT_EQ(Read(roots), "[Tervu812]\nCOM=1\n");
    EXPECT_EQ(Stat(roots).st_ino, rootsBefore.st_ino);
    EXPECT_EQ(Stat(roots).st_uid, 0u);
    EXPECT_EQ(Stat(roots).st_mode, rootsBefore.st_mode);

    EXPECT_EQ(Read(inFixed), "[Tervu812]\r\nCOM=3\r\nTimer1=20\r\n");
    EXPECT_EQ(Stat(inFixed).st_ino, fixedBefore.st_ino);
    EXPECT_EQ(Stat(inFixed).st_uid, Nobody);

    // A file that is not there cannot be made in such a folder.
    EXPECT_EQ(AsNobody([&] { return AppSettings(dir.filePath("fixed/new.ini")).WriteString("A", "k", "v"); }), false);
    EXPECT_FALSE(QFile::exists(dir.filePath("fixed/new.ini")));
}

TEST(SaveFile, AUtf16FileComesBackInUtf16)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("TERVU812.INI");
    using namespace std::string_literals;
    Put(path, "\xFF\xFE[\0T\0e\0r\0v\0u\0\x38\0\x31\0\x32\0]\0\r\0\n\0C\0O\0M\0=\0\x33\0\r\0\n\0"s);
    const AppSettings settings(path);
    EXPECT_EQ(settings.ReadInt("Tervu812", "COM", 2), 3);
    EXPECT_TRUE(settings.WriteString("Tervu812", "COM", "1"));
    EXPECT_EQ(Read(path), "\xFF\xFE[\0T\0e\0r\0v\0u\0\x38\0\x31\0\x32\0]\0\r\0\n\0C\0O\0M\0=\0\x31\0\r\0\n\0"s);
}

TEST(SaveFile, AStringValueThatWouldNotReadBackIsNotWritten)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("TERVU812.INI");
    Put(path, "[Ports]\nCOM2=/dev/ttyUSB0 ; usb\n");
    const AppSettings settings(path);
    EXPECT_EQ(settings.ReadString("Ports", "COM2"), "/dev/ttyUSB0");
    for (const char* value : {"/dev/x ; y", ";x", " /dev/x", "/dev/x\t"})
        EXPECT_FALSE(settings.WriteString("Ports", "COM2", value)) << value;
    EXPECT_EQ(Read(path), "[Ports]\nCOM2=/dev/ttyUSB0 ; usb\n");
    EXPECT_TRUE(settings.WriteString("Ports", "COM2", "/dev/x;y")) << "a ';' inside a word is no comment";
    EXPECT_EQ(Read(path), "[Ports]\nCOM2=/dev/x;y\n");
}

// What root does when another user has a hand in the way to the file: that
// user's links and folders lead only to that user's own files.
TEST(SaveFile, RootWritesOnlyWhatTheOwnerOfTheWayCouldHave)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    namespace fs = std::filesystem;
    enum class At { RootsFile, UsersFile, Missing, MissingFolder, HardLinkToRootsFile, RootsFileItself };
    struct Case {
        const char* What;
        uid_t FolderOwner;
        mode_t FolderMode;
        std::optional<uid_t> LinkOwner; // nullopt: no link, the name itself
        At Where;
        bool Written;
    };
    const Case cases[] = {
        {"a user's link to a root-only file", Nobody, 0755, Nobody, At::RootsFile, false},
        {"a user's link in a shared sticky folder", 0, 01777, Nobody, At::RootsFile, false},
        {"a user's link to his own file", Nobody, 0755, Nobody, At::UsersFile, true},
        {"root's own link to a root file", 0, 0755, 0u, At::RootsFile, true},
        {"a user's link to a new file in root's folder", Nobody, 0755, Nobody, At::Missing, false},
        {"a user's link into a new folder in root's folder", Nobody, 0755, Nobody, At::MissingFolder, false},
        {"a root file in a user's folder", Nobody, 0755, std::nullopt, At::RootsFileItself, false},
        {"a hard link to a root file in a user's folder", Nobody, 0755, std::nullopt, At::HardLinkToRootsFile, false},
        {"a hard link to a root file in a shared sticky folder", 0, 01777, std::nullopt, At::HardLinkToRootsFile,
         false},
        {"the user's own file in his folder", Nobody, 0755, std::nullopt, At::UsersFile, true},
        {"a new file in a user's folder", Nobody, 0755, std::nullopt, At::Missing, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        QTemporaryDir dir;
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const fs::path base = QFile::encodeName(dir.path()).toStdString();
        const fs::path rootsFolder = base / "etc";
        const fs::path usersFolder = base / "home";
        fs::create_directories(rootsFolder);
        fs::create_directories(usersFolder);
        ASSERT_EQ(::chown(usersFolder.c_str(), Nobody, NoGroup), 0);
        fs::path rootsFile = rootsFolder / "secret";
        const fs::path usersFile = usersFolder / "mine.ini";
        Put(QString::fromStdString(rootsFile.string()), "root only\n");
        ASSERT_EQ(::chmod(rootsFile.c_str(), 0600), 0);
        Put(QString::fromStdString(usersFile.string()), "[Tervu812]\n");
        ASSERT_EQ(::chown(usersFile.c_str(), Nobody, NoGroup), 0);

        const fs::path folder = base / "settings";
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), c.FolderOwner, c.FolderOwner == 0 ? 0 : NoGroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.FolderMode), 0);
        const fs::path name = folder / "TERVU812.INI";
        fs::path target = c.Where == At::UsersFile ? usersFile
            : c.Where == At::Missing              ? (c.LinkOwner ? rootsFolder / "new.ini" : name)
            : c.Where == At::MissingFolder        ? rootsFolder / "made" / "new.ini"
                                                  : rootsFile;
        if (c.LinkOwner) {
            ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0);
            ASSERT_EQ(::lchown(name.c_str(), *c.LinkOwner, *c.LinkOwner == 0 ? 0 : NoGroup), 0);
        } else if (c.Where == At::HardLinkToRootsFile) {
            ASSERT_EQ(::link(rootsFile.c_str(), name.c_str()), 0);
        } else if (c.Where == At::RootsFileItself) {
            ASSERT_EQ(::rename(rootsFile.c_str(), name.c_str()), 0);
            target = rootsFile = name;
        } else if (c.Where == At::UsersFile) {
            ASSERT_EQ(::rename(usersFile.c_str(), name.c_str()), 0);
            target = name;
        }

        EXPECT_EQ(save::Write(name.string(), "[Tervu812]\r\nCOM=2\r\n"), c.Written);
        if (c.Written) {
            EXPECT_EQ(Read(QString::fromStdString(target.string())), "[Tervu812]\r\nCOM=2\r\n");
            // A file root made where the user keeps his is the user's.
            EXPECT_EQ(Stat(QString::fromStdString(target.string())).st_uid, c.FolderOwner == 0 ? 0 : Nobody);
        } else {
            if (fs::exists(rootsFile)) {
                EXPECT_EQ(Read(QString::fromStdString(rootsFile.string())), "root only\n");
            }
            EXPECT_FALSE(fs::exists(rootsFolder / "new.ini"));
            EXPECT_FALSE(fs::exists(rootsFolder / "made")) << "no folder where no file goes";
        }
    }
}

// Missing folders that root makes in a user's folder are the user's, so that
// his own runs can save there later.
TEST(SaveFile, FoldersRootMakesBelongToTheUserWhoseFolderTheyAreIn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const QString home = dir.filePath("home");
    ASSERT_EQ(::mkdir(QFile::encodeName(home).constData(), 0755), 0);
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), Nobody, NoGroup), 0);
    const QString path = home + "/.config/tervu12/TERVU812.INI";
    EXPECT_TRUE(AppSettings(path).WriteString("Tervu812", "COM", "1"));
    for (const QString& made : {home + "/.config", home + "/.config/tervu12", path}) {
        SCOPED_TRACE(made.toStdString());
        EXPECT_EQ(Stat(made).st_uid, Nobody);
        EXPECT_EQ(Stat(made).st_gid, NoGroup);
    }
    const std::optional<bool> wrote = AsNobody([&] { return AppSettings(path).WriteString("Tervu812", "COM", "2"); });
    if (!wrote)
        GTEST_SKIP() << "cannot become user 65534 here";
    EXPECT_TRUE(*wrote);
}

// Somebody swaps the file between the look at it and its open: nothing but
// the file seen is ever written, and nothing waits on a FIFO.
TEST(SaveFile, AFileSwappedBeforeItsOpenIsNotWritten)
{
    enum class Swap { LinkToAnotherFile, Fifo, AnotherFile };
    struct Case {
        const char* What;
        Swap With;
    };
    const Case cases[] = {
        {"a link to another file", Swap::LinkToAnotherFile},
        {"a FIFO", Swap::Fifo},
        {"another regular file", Swap::AnotherFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        QTemporaryDir dir;
        const std::string path = QFile::encodeName(dir.filePath("TERVU812.INI")).toStdString();
        const std::string victim = QFile::encodeName(dir.filePath("victim")).toStdString();
        Put(dir.filePath("TERVU812.INI"), "[Tervu812]\nCOM=3\n");
        Put(dir.filePath("victim"), "keep me\n");
        // A second name: the file is written in place.
        ASSERT_EQ(::link(path.c_str(), QFile::encodeName(dir.filePath("other.ini")).constData()), 0);
        beforeOpenName = "TERVU812.INI";
        beforeOpenOf = [&] {
            ::unlink(path.c_str());
            switch (c.With) {
            case Swap::LinkToAnotherFile: ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0); break;
            case Swap::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
            case Swap::AnotherFile: ASSERT_EQ(::link(victim.c_str(), path.c_str()), 0); break;
            }
        };
        EXPECT_FALSE(save::Write(path, "[Tervu812]\nCOM=1\n"));
        EXPECT_FALSE(beforeOpenOf) << "the swap came";
        beforeOpenOf = nullptr;
        EXPECT_EQ(Read(dir.filePath("victim")), "keep me\n");
        EXPECT_EQ(Read(dir.filePath("other.ini")), "[Tervu812]\nCOM=3\n");
    }
}

// A disk with no room left: the file stays as it was, whichever way it
// would have been written. On a small tmpfs of its own, in a mount
// namespace of its own.
TEST(SaveFile, AFullDiskLeavesTheFileAsItWas)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root for a mount namespace";
    struct Case {
        const char* What;
        bool SecondName; // written in place; otherwise replaced
        const char* Options;
        std::size_t NewSize;
    };
    const Case cases[] = {
        // The folder, the file and the filler take every inode there is.
        {"replaced: no inode for the new file", false, "size=64k,nr_inodes=3", 3000},
        {"replaced: no room for the new text", false, "size=64k", 4200},
        {"in place: no room for a longer text", true, "size=64k", 4200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        QTemporaryDir dir;
        const std::string mountPoint = QFile::encodeName(dir.path()).toStdString();
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount("tervu-full", mountPoint.c_str(), "tmpfs", 0, c.Options) != 0)
                ::_exit(77);
            const std::string path = mountPoint + "/TERVU812.INI";
            const std::string old(4090, 'o');
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::write(fd, old.data(), old.size()) != static_cast<ssize_t>(old.size()) || ::fsync(fd) != 0)
                ::_exit(3);
            ::close(fd);
            if (c.SecondName && ::link(path.c_str(), (mountPoint + "/other.ini").c_str()) != 0)
                ::_exit(3);
            // Everything else taken.
            fd = ::open((mountPoint + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
            const std::string block(512, 'f');
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            (void)::write(fd, block.data(), 1);
            ::close(fd);
            const bool written = save::Write(path, std::string(c.NewSize, 'n'));
            struct stat st {};
            const bool kept = ::stat(path.c_str(), &st) == 0 && st.st_size == static_cast<off_t>(old.size())
                && Read(QString::fromStdString(path)) == old;
            ::_exit(written ? 4 : kept ? 0 : 5);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "no private mount namespace here";
        EXPECT_NE(WEXITSTATUS(status), 4) << "reported as written";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the file was changed";
    }
}

// A file its owner made read-only is not replaced behind his back; one that
// is replaced keeps its extended attributes (ACLs, labels).
TEST(SaveFile, ReadOnlyStaysAndExtendedAttributesComeAlong)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("TERVU812.INI");
    const QByteArray name = QFile::encodeName(path);
    Put(path, "[Tervu812]\nCOM=3\n");
    constexpr char Value[] = "kept";
    if (::setxattr(name.constData(), "user.tervu-test", Value, sizeof Value - 1, 0) != 0)
        GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
    const struct stat before = Stat(path);
    EXPECT_TRUE(AppSettings(path).WriteString("Tervu812", "COM", "1"));
    EXPECT_NE(Stat(path).st_ino, before.st_ino) << "replaced";
    char got[16] = {};
    EXPECT_EQ(::getxattr(name.constData(), "user.tervu-test", got, sizeof got), 4);
    EXPECT_STREQ(got, Value);

    if (::geteuid() != 0)
        return;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    ASSERT_EQ(::chown(name.constData(), Nobody, NoGroup), 0);
    ASSERT_EQ(::chmod(name.constData(), 0444), 0);
    const std::optional<bool> wrote = AsNobody([&] { return AppSettings(path).WriteString("Tervu812", "COM", "2"); });
    if (!wrote)
        GTEST_SKIP() << "cannot become user 65534 here";
    EXPECT_FALSE(*wrote);
    EXPECT_EQ(Read(path), "[Tervu812]\nCOM=1\n");
}

} // namespace
