// Records all eight channels without a window.
#pragma once

#include "app/AppSettings.h"
#include "app/CommandLine.h"
#include "app/LinkSetup.h"

namespace tervu::app {

// Runs --record; returns the process exit code.
int RunRecorder(const Options& options, const AppSettings& settings, const LinkSetup& link);

} // namespace tervu::app
