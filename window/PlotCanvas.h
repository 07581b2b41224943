// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QPointF>
#include <QRectF>

// picGraf: a canvas with a user coordinate system (left, top, width, height in plot units:
// x in ms, y in mV; a negative height makes y grow upwards), persistent drawing kept in a
// backing image at the screen's device pixel ratio, and a pen position that lineTo starts from.
class PlotCanvas : public QFrame {
    Q_OBJECT
public:
    explicit PlotCanvas(QWidget* parent = nullptr);

    float scaleLeft() const { return left_; }
    float scaleTop() const { return top_; }
    float scaleWidth() const { return width_; }
    float scaleHeight() const { return height_; }
    void setScaleLeft(float left) { left_ = left; }
    void setScaleTop(float top) { top_ = top; }
    void setScaleHeight(float height) { height_ = height; }

    // Clears everything drawn; the pen stays where it was.
    void cls();
    // A line from `from` to `to`; the pen moves to `to`.
    void line(QPointF from, QPointF to, QColor colour);
    // A point; the pen moves to it.
    void pset(QPointF at, QColor colour);
    // A line in the default colour from the pen to `to`; the pen moves to `to`. A point that
    // cannot be placed (not finite) draws nothing.
    void lineTo(QPointF to);
    // The zero line: along the first ten minutes (x = 0 to width) while the left edge is within
    // BaselineFixedLeftMax, across the whole view further along the run. The pen moves to its
    // right end.
    void drawBaseline(QColor colour);

    // The last left edge (ms) at which the zero line still covers the run's first ten minutes
    // and no more: the time axis's first 32,767 ms.
    static constexpr float BaselineFixedLeftMax = 32767.0f;

    QColor foreColor() const;
    QPointF penPosition() const { return pen_; }

    // The drawing area's size in logical pixels (inside the frame).
    QSize plotAreaSize() const;
    // Plot units <-> logical pixels of the drawing area.
    QPointF toPixel(QPointF plot) const;
    QPointF toPlot(QPointF pixel) const;
    // What has been drawn, at the device pixel ratio (image().devicePixelRatio()).
    const QImage& image() const { return image_; }

signals:
    // The pointer moved over the drawing area (with or without a button), in plot units.
    void plotMouseMoved(QPointF plot);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void drawSegment(QPointF from, QPointF to, QColor colour);
    // Schedules a repaint of the area around a drawn segment (drawing-area pixels).
    void updateAround(QPointF a, QPointF b);
    // False while the area is empty or a scale value is zero or not finite: nothing can be placed.
    bool hasUsableScale() const;
    // The area, a little extended, in plot units: what a segment is cut to before drawing.
    QRectF clipBox() const;
    void ensureImage();

    float left_ = 0.0f;
    float top_ = 0.0f;
    float width_ = 600000.0f;
    float height_ = 3915.0f;
    QPointF pen_{0.0, 0.0};
    QImage image_;
};
