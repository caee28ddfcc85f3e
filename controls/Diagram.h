// SPDX-License-Identifier: GPL-3.0-or-later
// An empty X/Y chart (grid, tick labels, axis lines, captions) with two
// primitives that draw into it in data units. The chart keeps no data: every
// Paint starts from a cleared picture and ends with OnPainted, where the user
// draws its traces again. All diagrams map through the one shared scale
// (DiagramScale.h), defined by whichever painted last.
#pragma once

#include "controls/Canvas.h"
#include "controls/Colors.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>

namespace tervu::controls {

class TDiagram : public QWidget {
    Q_OBJECT

public:
    explicit TDiagram(QWidget* parent = nullptr);

    // Setters that repaint at once on a different value: Color, ColorGrid,
    // ColorText, Sample and the six ranges/steps. ColorPoint and ColorLine
    // only store; the captions are stored without any test.
    TColor Color() const { return color_; }
    void SetColor(TColor value);
    TColor ColorGrid() const { return colorGrid_; }
    void SetColorGrid(TColor value);
    TColor ColorText() const { return colorText_; }
    void SetColorText(TColor value);
    TColor ColorPoint() const { return colorPoint_; }
    void SetColorPoint(TColor value);
    TColor ColorLine() const { return colorLine_; }
    void SetColorLine(TColor value);
    bool Sample() const { return sample_; }
    void SetSample(bool value);

    double Xmin() const { return xmin_; }
    void SetXmin(double value);
    double Xmax() const { return xmax_; }
    void SetXmax(double value);
    double Xdiv() const { return xdiv_; }
    void SetXdiv(double value);
    double Ymin() const { return ymin_; }
    void SetYmin(double value);
    double Ymax() const { return ymax_; }
    void SetYmax(double value);
    double Ydiv() const { return ydiv_; }
    void SetYdiv(double value);

    QString CaptionX() const { return captionX_; }
    void SetCaptionX(const QString& value) { captionX_ = value; }
    QString CaptionY() const { return captionY_; }
    void SetCaptionY(const QString& value) { captionY_ = value; }
    QString Caption() const { return caption_; }
    void SetCaption(const QString& value) { caption_ = value; }

    // Called as the last step of every Paint, with this diagram.
    std::function<void(TDiagram*)> OnPainted;

    // Redraws the whole picture now.
    void Paint();
    // Asks for one Paint on a later turn of the event loop; several requests
    // before then give a single Paint.
    void Invalidate();
    bool PaintPending() const { return paintPending_; }

    // Data units, mapped through the shared scale; drawn at once with the
    // pen in whatever mode the caller left, without clipping to the plot.
    void DrawLine(double x1, double y1, double x2, double y2);
    void DrawPoint(double x, double y);

    Canvas& GetCanvas() { return canvas_; }
    const QImage& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool inPaint_ = false;
    template <typename T>
    void StoreAndPaint(T& field, T value);

    void FitPicture();
    void ShowArea(QPoint a, QPoint b);
    void DrawAxes(double xmin, double xmax, double xdiv, double ymin, double ymax, double ydiv);
    void DrawAxisX();
    void DrawAxisY();
    void TextOutVertical(int x, int y, const QString& text);
    void DrawMarker(int px, int py);

    // No properties: these keep their constructor values.
    static constexpr int GridWidth = 1;
    static constexpr int LeftMargin = 60;
    static constexpr int RightMargin = 30;
    static constexpr int TopMargin = 30;
    static constexpr int BottomMargin = 50;
    static constexpr int MarkerSize = 4;
    static constexpr int LayoutTextHeight = 14;

    TColor color_ = clWindow;
    TColor colorText_ = clBlack;
    TColor colorLine_ = clGreen;
    TColor colorGrid_ = clGray;
    TColor colorPoint_ = clMaroon;
    bool sample_ = false;
    QString captionX_ = QStringLiteral("X-Achse");
    QString captionY_ = QStringLiteral("Y-Achse");
    QString caption_ = QStringLiteral("Titel");
    double xmin_ = 0;
    double xmax_ = 100;
    double xdiv_ = 0;
    double ymin_ = 0;
    double ymax_ = 100;
    double ydiv_ = 0;

    QImage picture_;
    Canvas canvas_;
    bool paintPending_ = false;
};

} // namespace tervu::controls
