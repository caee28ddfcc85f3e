// SPDX-License-Identifier: GPL-3.0-or-later
// tervu12 given what a new user gives it: output into a full disk or a
// closed stream, file names that are not UTF-8, "-" for standard output, a
// settings file that cannot be read. Each run on the simulated box or a
// test sysfs tree, never on a port.
#include "support/FakeSysfs.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path Program()
{
    const char* dir = std::getenv("TERVU_TEST_BINARY_DIR");
    return fs::path(dir != nullptr ? dir : "..") / "tervu12";
}

enum class Stdout { File, Full, Closed };

struct Ran {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// Runs tervu12 with args (bytes as they are), stdout as given, stderr into
// a file, and vars added to the environment.
Ran Tervu12(std::vector<std::string> args, const fs::path& dir, Stdout out = Stdout::File,
            const std::map<std::string, std::string>& vars = {})
{
    args.insert(args.begin(), Program().string());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (!vars.contains(entry.substr(0, entry.find('='))))
            env.push_back(entry);
    }
    for (const auto& [name, value] : vars)
        env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const fs::path outFile = dir / "stdout.txt";
    const fs::path errFile = dir / "stderr.txt";
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    switch (out) {
    case Stdout::File:
        ::posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        break;
    case Stdout::Full:
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        break;
    case Stdout::Closed:
        ::posix_spawn_file_actions_addclose(&actions, 1);
        break;
    }
    ::posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = 0;
    Ran run;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
        return run;
    }
    // A run that does not end (a recording of an hour into nothing) must
    // not outlive the test.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "tervu12 did not finish within 60 s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status))
        run.ExitCode = WEXITSTATUS(status);
    run.Out = out == Stdout::File ? ReadFile(outFile) : std::string();
    run.Err = ReadFile(errFile);
    return run;
}

class BadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(Program()))
            GTEST_SKIP() << "no program at " << Program();
        ASSERT_FALSE(dir.Path().empty());
        // A tree with one port, so that --list-ports has a line to lose.
        tree.AddTty("ttyS4", "pnp0/00:01", "pnp", "serial");
        std::ofstream(tree.Root() / "class/tty/ttyS4/type") << "4\n";
        vars["TERVU_SYSFS_ROOT"] = tree.Root().string();
        vars["QT_QPA_PLATFORM"] = "offscreen";
        // Nothing of the user's own settings.
        vars["XDG_CONFIG_HOME"] = (dir.Path() / "config").string();
    }

    TempDir dir{"tervu-bad-input"};
    FakeSysfs tree;
    std::map<std::string, std::string> vars;
};

// Output that went nowhere is a failure, said on stderr; a recording into a
// standard output closed at the start is refused before anything opens.
TEST_F(BadInput, OutputThatGoesNowhereFails)
{
    struct Case {
        const char* Name;
        std::vector<std::string> Args;
        Stdout Out;
        int ExitCode;
        const char* Message; // the end of stderr
    };
    const std::vector<Case> cases{
        {"--help into a full disk", {"--help"}, Stdout::Full, 1,
         "tervu12: cannot write to standard output: No space left on device\n"},
        {"--version into a full disk", {"--version"}, Stdout::Full, 1,
         "tervu12: cannot write to standard output: No space left on device\n"},
        {"--list-ports into a full disk", {"--list-ports"}, Stdout::Full, 1,
         "tervu12: cannot write to standard output: No space left on device\n"},
        {"--read into a full disk", {"--read", "--simulate"}, Stdout::Full, 1,
         "tervu12: cannot write the readings to standard output: No space left on device\n"},
        {"--read into a closed stream", {"--read", "--simulate"}, Stdout::Closed, 1,
         "tervu12: cannot write the readings to standard output: Bad file descriptor\n"},
        {"--help into a closed stream", {"--help"}, Stdout::Closed, 1,
         "tervu12: cannot write to standard output: Bad file descriptor\n"},
        {"--record into a closed stream", {"--record", "1h", "--simulate"}, Stdout::Closed, 2,
         "tervu12: --record: standard output was closed at the start; give --output FILE\n"},
        {"--list-ports into a file", {"--list-ports"}, Stdout::File, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Ran run = Tervu12(c.Args, dir.Path(), c.Out, vars);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        EXPECT_TRUE(run.Err.ends_with(c.Message)) << run.Err;
        EXPECT_EQ(run.Err.find("cannot write", run.Err.find("cannot write") + 1), std::string::npos)
            << "said once: " << run.Err;
    }
}

// A Linux file name is bytes: one that is not UTF-8 names the same file
// for --output, --append and --settings.
TEST_F(BadInput, FileNamesKeepTheirBytes)
{
    const std::string name = "bad\xff\xfe.txt";
    const fs::path output = dir.Path() / name;
    const std::vector<std::string> record{"--record", "100", "--interval", "100", "--simulate", "--output",
                                          output.string()};
    Ran run = Tervu12(record, dir.Path(), Stdout::File, vars);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    ASSERT_TRUE(fs::exists(output)) << "created under its own bytes";
    const std::string first = ReadFile(output);
    std::vector<std::string> append = record;
    append.push_back("--append");
    run = Tervu12(append, dir.Path(), Stdout::File, vars);
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_GT(ReadFile(output).size(), first.size()) << "the same file, added to";
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path()))
        ++files;
    EXPECT_EQ(files, 3u) << "no second file beside it (stdout.txt and stderr.txt are the others)";

    // Refused for an existing file, named with its stray bytes shown.
    run = Tervu12(record, dir.Path(), Stdout::File, vars);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Err.find("bad\\xff\\xfe.txt exists"), std::string::npos) << run.Err;

    // The settings file of such a name is read: its [Ports] map shows.
    const fs::path settings = dir.Path() / "set\xff.ini";
    std::ofstream(settings) << "[Ports]\nCOM5=/dev/tervu-no-such-device\n";
    run = Tervu12({"--list-ports", "--settings", settings.string()}, dir.Path(), Stdout::File, vars);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Out.find("/dev/tervu-no-such-device  -       not present  = COM5"), std::string::npos) << run.Out;
}

// The clearer words: "-" is standard output, a dangling link gets the
// --overwrite advice, an unreadable settings file one warning.
TEST_F(BadInput, ClearerMessages)
{
    Ran run = Tervu12({"--record", "100", "--interval", "100", "--simulate", "--output", "-"}, dir.Path(),
                      Stdout::File, vars);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_TRUE(run.Out.starts_with("t/s\t")) << run.Out;
    EXPECT_FALSE(fs::exists(dir.Path() / "-"));
    run = Tervu12({"--record", "100", "--simulate", "--output", "-", "--append"}, dir.Path(), Stdout::File, vars);
    EXPECT_EQ(run.ExitCode, 2);

    fs::create_symlink(dir.Path() / "gone.txt", dir.Path() / "link.txt");
    run = Tervu12({"--record", "100", "--simulate", "--output", (dir.Path() / "link.txt").string()}, dir.Path(),
                  Stdout::File, vars);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Err.find("is a symbolic link to a file that is not there; give --overwrite"), std::string::npos)
        << run.Err;
    EXPECT_FALSE(fs::exists(dir.Path() / "gone.txt"));

    fs::create_directory(dir.Path() / "folder.ini");
    run = Tervu12({"--read", "--simulate", "--settings", (dir.Path() / "folder.ini").string()}, dir.Path(),
                  Stdout::File, vars);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Err, "tervu12: settings file " + (dir.Path() / "folder.ini").string()
                           + ": cannot be read (a folder); the defaults are used\n");
    std::ofstream(dir.Path() / "utf16.ini") << std::string("[\0T\0e\0r\0v\0u\0]\0", 14);
    run = Tervu12({"--read", "--simulate", "--settings", (dir.Path() / "utf16.ini").string()}, dir.Path(),
                  Stdout::File, vars);
    EXPECT_NE(run.Err.find("utf16.ini: not text this program reads whole"), std::string::npos) << run.Err;
}

} // namespace
