// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/StandardStreams.h"

#ifndef _WIN32
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace tervu::program {

namespace {

bool closedAtStart[3] = {false, false, false};

} // namespace

void FillClosedStandardDescriptors()
{
#ifndef _WIN32
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0)
            continue;
        closedAtStart[fd] = true;
        const int null = ::open("/dev/null", O_RDONLY);
        // The lowest free number is fd itself, those below being open by
        // now; the move is for safety's sake only.
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
#endif
}

bool ClosedAtStart(int fd)
{
    return fd >= 0 && fd <= 2 && closedAtStart[fd];
}

} // namespace tervu::program
