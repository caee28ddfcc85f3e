// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/ports/SysfsFile.h"

#ifdef _WIN32
#  include <fstream>
#else
#  include <cerrno>
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace tervu::link {

// Reads the start of a file into a page-sized buffer and cuts it to the bytes that came, so a
// failed open, a non-regular file or an error before the first byte all give an empty string.
std::string ReadSysfsFile(const std::filesystem::path& file)
{
    std::string text(SysfsPage, '\0');
    std::size_t done = 0;
#ifdef _WIN32
    // Only tests read a tree here.
    std::ifstream in(file, std::ios::binary);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    done = static_cast<std::size_t>(in.gcount());
#else
    // O_NONBLOCK lets the open of a FIFO without a writer return at once; the type is checked
    // afterwards, on the descriptor itself.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
#endif
    text.resize(done);
    return text;
}

} // namespace tervu::link
