#include "plot/PlotPainter.h"

#include <QPainter>

namespace tervu::plot {
} // namespace tervu::plot
