// SPDX-License-Identifier: GPL-3.0-or-later
// Running a program as a test's child: stdin empty, stdout and stderr caught
// in files and read back, and a child that hangs killed after a minute.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

struct RunResult {
    int ExitCode = -1; // -1: did not exit normally
    std::string Out;
    std::string Err;
};

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pointers exec and spawn take: one to each string, then a null. The
// strings must outlive them.
inline std::vector<char*> CStrings(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The pty shim's count file: a request's name and how often it was
// answered, one pair a line.
inline std::map<std::string, int> ParseCounts(const std::string& text)
{
    std::map<std::string, int> counts;
    std::istringstream in(text);
    std::string name;
    int count = 0;
    while (in >> name >> count)
        counts[name] = count;
    return counts;
}

// ASAN_OPTIONS for a child of a sanitized build with a library preloaded:
// the preload comes before the sanitizer's runtime, which would refuse it.
inline std::string AsanOptionsWithPreload()
{
    std::string asan = "verify_asan_link_order=0";
    if (const char* given = std::getenv("ASAN_OPTIONS"); given != nullptr && *given != '\0')
        asan = std::string(given) + ":" + asan;
    return asan;
}

// This process's environment without the variables leaveOut names (so that
// the child is not preloaded or configured as this process is) and without
// those vars sets, then vars.
inline std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& vars,
                                                 const std::function<bool(const std::string& name)>& leaveOut)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (leaveOut(name) || vars.contains(name))
            continue;
        env.push_back(entry);
    }
    for (const auto& [name, value] : vars)
        env.push_back(name + "=" + value);
    return env;
}

// Runs args (the program's path first) with env; its stdout and stderr go
// to files in dir.
inline RunResult RunChild(std::vector<std::string> args, std::vector<std::string> env,
                          const std::filesystem::path& dir)
{
    std::vector<char*> argv = CStrings(args);
    std::vector<char*> envp = CStrings(env);

    const std::filesystem::path out = dir / "stdout.txt";
    const std::filesystem::path err = dir / "stderr.txt";
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    RunResult result;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
        return result;
    }

    // A hung child must not outlive the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << argv[0] << " did not finish within 60 s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status))
        result.ExitCode = WEXITSTATUS(status);
    result.Out = ReadFile(out);
    result.Err = ReadFile(err);
    return result;
}
