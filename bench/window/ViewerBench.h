// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer benchmarks' 24-hour recording, made on first use.
#pragma once

namespace tervu::bench {

// The viewer goes, and its file with it, before the application.
void ReleaseViewerDay();

} // namespace tervu::bench
