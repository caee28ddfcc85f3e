// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a piece of a test as the unprivileged user nobody, in a child
// process: what an ordinary user meets where the tests run as root.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

constexpr uid_t NobodyId = 65534;

// What work returned in the child; nullopt when the child could not become
// nobody or did not finish. Needs root.
inline std::optional<std::string> RunAsNobody(const std::function<std::string()>& work)
{
    int pipeFds[2] = {-1, -1};
    if (::pipe(pipeFds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(NobodyId) != 0 || ::setuid(NobodyId) != 0)
            ::_exit(2);
        const std::string answer = work();
        const bool written = ::write(pipeFds[1], answer.data(), answer.size())
            == static_cast<ssize_t>(answer.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(pipeFds[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return answer;
}

// How an open for writing fares for nobody: "opened" or the errno's name
// as strerror gives it.
inline std::optional<std::string> OpenAsNobody(const std::string& path)
{
    return RunAsNobody([&path] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return std::string(std::strerror(errno));
        ::close(fd);
        return std::string("opened");
    });
}
