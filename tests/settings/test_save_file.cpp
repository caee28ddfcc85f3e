#include "settings/AppSettings.h"
#include "settings/SaveFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tervu::app::AppSettings;
namespace save = tervu::app::save;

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

} // namespace
