// SPDX-License-Identifier: GPL-3.0-or-later
// Lets the recording logic draw on a diagram control.
#pragma once

#include "recording/Plotter.h"
#include "controls/Diagram.h"

namespace tervu::window {

class DiagramPlotter : public recording::Plotter {
public:
    explicit DiagramPlotter(controls::TDiagram& diagram) : diagram_(diagram) {}

    void SetColorLine(controls::TColor color) override { diagram_.SetColorLine(color); }
    void DrawLine(double x1, double y1, double x2, double y2) override { diagram_.DrawLine(x1, y1, x2, y2); }
    void DrawPoint(double x, double y) override { diagram_.DrawPoint(x, y); }
    void SetPenMode(controls::PenMode mode) override { diagram_.GetCanvas().Pen.Mode = mode; }
    void Invalidate() override { diagram_.Invalidate(); }

private:
    controls::TDiagram& diagram_;
};

} // namespace tervu::window
