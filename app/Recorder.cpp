#include "app/Recorder.h"

#include <cstdio>

namespace tervu::app {

int RunRecorder(const Options& options, const AppSettings& settings, const LinkSetup& link)
{
    (void)options;
    (void)settings;
    (void)link;
    std::fputs("tervu12: --record is not available yet\n", stderr);
    return 2;
}

} // namespace tervu::app
