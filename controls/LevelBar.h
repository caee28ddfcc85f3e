// SPDX-License-Identifier: GPL-3.0-or-later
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

    // A stale bar shows its last value under a veil, as a stale meter does.
    bool Stale() const { return stale_; }
    void SetStale(bool stale);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool stale_ = false;
};

} // namespace tervu::controls
