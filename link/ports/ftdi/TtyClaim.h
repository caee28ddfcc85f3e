// SPDX-License-Identifier: GPL-3.0-or-later
// Before the chip is taken from its serial driver, its tty must be free:
// detaching the driver hangs the tty up under whoever has it open. So the
// same port lock the serial path takes, on the tty's device number, and
// then neither exclusive use nor another process with it open.
#pragma once

#include "link/ports/DeviceLock.h"

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tervu::link::ftdi {

// Takes lock for the tty path (device number rdev); false and why (one
// line, without the path) if another run or program has it.
bool ClaimTty(const std::string& path, dev_t rdev, DeviceLock& lock, const std::filesystem::path& lockDirectory,
              const std::filesystem::path& procRoot, std::string& why);

} // namespace tervu::link::ftdi
