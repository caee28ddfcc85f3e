// A level bar: a progress bar that shows each fill it has shown before from a
// kept picture. The style's antialiased bar is costly to draw eight times per
// overview tick, yet while size, range, colours and background stay the same
// its picture depends on the value only through the filled width.
#pragma once

#include <QProgressBar>

namespace tervu::controls {

class TLevelBar : public QProgressBar {
    Q_OBJECT

public:
    explicit TLevelBar(QWidget* parent = nullptr);
};

} // namespace tervu::controls
