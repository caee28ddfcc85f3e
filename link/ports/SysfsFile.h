// SPDX-License-Identifier: GPL-3.0-or-later
// A sysfs attribute read as the kernel writes them: at most a page, from a
// regular file, without waiting. A test tree (TERVU_SYSFS_ROOT) or a
// changed system may hold a FIFO or a link to /dev/zero in its place.
#pragma once

#include <filesystem>
#include <string>

namespace tervu::link {

// The kernel's attributes are at most this long (PAGE_SIZE on x86).
inline constexpr std::size_t SysfsPage = 4096;

// The file's text, at most SysfsPage bytes; empty when it is missing, is
// not a regular file or cannot be read at once.
std::string ReadSysfsFile(const std::filesystem::path& file);

} // namespace tervu::link
