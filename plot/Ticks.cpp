#include "plot/Ticks.h"

namespace tervu::plot {
} // namespace tervu::plot
