// SPDX-License-Identifier: GPL-3.0-or-later
// Analog needle meter: a needle over a quarter-circle scale, a caption above
// the pivot and a coloured band at the bottom that shows the value as a
// number. Every picture is composed in full off-screen and copied in one go;
// what does not move with the value is kept between paints and drawn once.
#pragma once

#include "controls/Canvas.h"
#include "controls/Colors.h"

#include <QImage>
#include <QString>
#include <QWidget>

namespace tervu::controls {

struct MeterGeometry;

class TAnal : public QWidget {
    Q_OBJECT

public:
    explicit TAnal(QWidget* parent = nullptr);

    TColor BKColor() const { return bkColor_; }
    void SetBKColor(TColor c);
    TColor BBColor() const { return bbColor_; }
    void SetBBColor(TColor c);
    TColor NeedleColor() const { return needleColor_; }
    void SetNeedleColor(TColor c);
    int Value() const { return value_; }
    void SetValue(int v);
    int Max() const { return max_; }
    void SetMax(int m);
    int Minor() const { return minor_; }
    void SetMinor(int m);
    QString Scale() const { return scale_; }
    void SetScale(const QString& s);
    QString Caption() const { return caption_; }
    void SetCaption(const QString& s);
    // A stale meter shows its last value under a veil: the port that gave
    // it does not answer. Redraws at once, as the other setters do.
    bool Stale() const { return stale_; }
    void SetStale(bool stale);

    // The whole meter as it looks now, Width x Height, drawn from scratch.
    QImage Render() const;

    // The same picture as a paint draws it: needle, band and readout over
    // the kept picture of the rest, which is made first if there is none.
    QImage Picture();

    // Number of paints so far; lets callers see whether a change drew.
    int PaintCount() const { return paintCount_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum class ScalePicture { Keep, Drop };

    template <typename T, typename Accept>
    void Assign(T& field, const T& value, Accept accept, ScalePicture picture = ScalePicture::Drop);

    QImage NewPicture() const;
    // Dial, caption, ticks and labels: everything Value does not move.
    void DrawScale(Canvas& canvas, const MeterGeometry& g) const;
    // Needle, band and readout, in that order, over the scale.
    void DrawMoving(Canvas& canvas, const MeterGeometry& g) const;
    void DrawVeil(QImage& image) const;

    TColor bkColor_;
    TColor bbColor_;
    TColor needleColor_;
    int value_ = 0;
    int max_ = 255;
    int minor_ = 1;
    QString scale_;
    QString caption_;
    bool stale_ = false;
    QImage scalePicture_; // null when dropped; made again on the next paint
    QImage frame_;        // the last picture painted
    Canvas frameCanvas_;  // draws on frame_
    int paintCount_ = 0;
};

} // namespace tervu::controls
