#include "link/CommSettings.h"

namespace tervu::link {

bool ParseCommSettings(const std::string& settings, Dcb& dcb)
{
    (void)settings;
    (void)dcb;
    return false;
}

} // namespace tervu::link
