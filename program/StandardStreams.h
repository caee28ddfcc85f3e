// SPDX-License-Identifier: GPL-3.0-or-later
// Standard descriptors that were closed when the program started (`>&-`).
#pragma once

namespace tervu::program {

// Gives each closed standard descriptor a placeholder, so that the first
// file the run opens cannot take its number: an output file would take the
// messages meant for stderr, or the settings file a recording. The
// placeholder of stdout and stderr is read-only, so that what is written
// there fails as it would on the closed stream. POSIX only.
void FillClosedStandardDescriptors();

// Whether fd (0 to 2) was closed before FillClosedStandardDescriptors.
bool ClosedAtStart(int fd);

} // namespace tervu::program
