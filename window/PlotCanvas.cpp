// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/PlotCanvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace {

// Segments are clipped a little beyond the area so that lines ending on its edge (x = width)
// keep their last pixel and their caps.
constexpr double ClipMargin = 2.0;

bool isFinite(QPointF p) {
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

// Where a->b crosses one edge of `box` (0 left, 1 right, 2 top, 3 bottom): the crossing
// coordinate is the edge itself, the other one is measured from whichever end lies nearer that
// edge, so a far end (1e30) does not wipe out the digits by cancellation.
QPointF edgeCrossing(QPointF a, QPointF b, const QRectF& box, int edge) {
    const bool vertical = edge < 2;
    const double e = edge == 0   ? box.left()
                     : edge == 1 ? box.right()
                     : edge == 2 ? box.top()
                                 : box.bottom();
    const double ac = vertical ? a.x() : a.y();
    const double bc = vertical ? b.x() : b.y();
    const double ao = vertical ? a.y() : a.x();
    const double bo = vertical ? b.y() : b.x();
    const double slope = (bo / 2 - ao / 2) / (bc / 2 - ac / 2);
    const double o =
        std::abs(e - ac) <= std::abs(e - bc) ? ao + (e - ac) * slope : bo + (e - bc) * slope;
    return vertical ? QPointF(e, o) : QPointF(o, e);
}

// Liang-Barsky in double precision: the part of a->b inside `box`, or nothing. It runs in plot
// units, before any scaling, so that huge but finite coordinates (a reading of 1e30, or one
// near the double limit) are cut down to the area and never reach QPainter, which works in far
// narrower ranges and would draw garbage or stall. Differences are taken on halves so that they
// cannot overflow.
std::optional<std::pair<QPointF, QPointF>> clipSegment(QPointF a, QPointF b, const QRectF& box) {
    const double halfDx = b.x() / 2 - a.x() / 2;
    const double halfDy = b.y() / 2 - a.y() / 2;
    const double p[4] = {-halfDx, halfDx, -halfDy, halfDy};
    const double q[4] = {a.x() / 2 - box.left() / 2, box.right() / 2 - a.x() / 2,
                         a.y() / 2 - box.top() / 2, box.bottom() / 2 - a.y() / 2};
    double t0 = 0.0;
    double t1 = 1.0;
    int entryEdge = -1;
    int exitEdge = -1;
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0) {
                return std::nullopt;
            }
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0.0 && r > t0) {
            t0 = r;
            entryEdge = i;
        } else if (p[i] > 0.0 && r < t1) {
            t1 = r;
            exitEdge = i;
        }
        if (t0 > t1) {
            return std::nullopt;
        }
    }
    // A line that only grazes the box may come out a rounding error outside it; hold it in.
    const auto inBox = [&](QPointF c) {
        return QPointF(std::clamp(c.x(), box.left(), box.right()),
                       std::clamp(c.y(), box.top(), box.bottom()));
    };
    const QPointF from = entryEdge < 0 ? a : inBox(edgeCrossing(a, b, box, entryEdge));
    const QPointF to = exitEdge < 0 ? b : inBox(edgeCrossing(a, b, box, exitEdge));
    if (!isFinite(from) || !isFinite(to)) {
        return std::nullopt;
    }
    return std::pair{from, to};
}

} // namespace

PlotCanvas::PlotCanvas(QWidget* parent) : QFrame(parent) {
    // A 2-px sunken panel: the drawing area is what lies inside it.
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    setMouseTracking(true);
}

void PlotCanvas::cls() {
    ensureImage();
    image_.fill(palette().color(QPalette::Base));
    update();
}

void PlotCanvas::line(QPointF from, QPointF to, QColor colour) {
    drawSegment(from, to, colour);
    pen_ = to;
}

void PlotCanvas::pset(QPointF at, QColor colour) {
    pen_ = at;
    if (!isFinite(at) || !hasUsableScale()) {
        return;
    }
    const QPointF px = toPixel(at);
    if (!isFinite(px) || !QRectF(QPointF(0, 0), QSizeF(plotAreaSize())).contains(px)) {
        return;
    }
    ensureImage();
    if (image_.isNull()) {
        return;
    }
    QPainter painter(&image_);
    painter.setPen(QPen(colour, 1.0));
    painter.drawPoint(px);
    updateAround(px, px);
}

void PlotCanvas::lineTo(QPointF to) {
    line(pen_, to, foreColor());
}

void PlotCanvas::drawBaseline(QColor colour) {
    // Further along, a line kept to the first ten minutes would leave the view without a zero.
    if (left_ <= BaselineFixedLeftMax)
        line(QPointF(0.0, 0.0), QPointF(width_, 0.0), colour);
    else
        line(QPointF(left_, 0.0), QPointF(double(left_) + double(width_), 0.0), colour);
}

QColor PlotCanvas::foreColor() const {
    return palette().color(QPalette::Text);
}

QSize PlotCanvas::plotAreaSize() const {
    return contentsRect().size();
}

QPointF PlotCanvas::toPixel(QPointF plot) const {
    const QSize area = plotAreaSize();
    const double x = (plot.x() - double(left_)) / double(width_) * area.width();
    const double y = (plot.y() - double(top_)) / double(height_) * area.height();
    return {x, y};
}

QPointF PlotCanvas::toPlot(QPointF pixel) const {
    const QSize area = plotAreaSize();
    const double x = double(left_) + pixel.x() / area.width() * double(width_);
    const double y = double(top_) + pixel.y() / area.height() * double(height_);
    return {x, y};
}

void PlotCanvas::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    ensureImage();
    QPainter painter(this);
    const QRect area = contentsRect();
    if (image_.isNull()) {
        painter.fillRect(area, palette().color(QPalette::Base));
        return;
    }
    painter.drawImage(area.topLeft(), image_);
}

void PlotCanvas::mouseMoveEvent(QMouseEvent* event) {
    emit plotMouseMoved(toPlot(event->position() - QPointF(contentsRect().topLeft())));
}

void PlotCanvas::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    ensureImage();
}

void PlotCanvas::drawSegment(QPointF from, QPointF to, QColor colour) {
    if (!isFinite(from) || !isFinite(to) || !hasUsableScale()) {
        return;
    }
    const auto clipped = clipSegment(from, to, clipBox());
    if (!clipped) {
        return;
    }
    ensureImage();
    if (image_.isNull()) {
        return;
    }
    const QPointF a = toPixel(clipped->first);
    const QPointF b = toPixel(clipped->second);
    QPainter painter(&image_);
    painter.setPen(QPen(colour, 1.0));
    if (a == b) {
        painter.drawPoint(a);
    } else {
        painter.drawLine(QLineF(a, b));
    }
    updateAround(a, b);
}

void PlotCanvas::updateAround(QPointF a, QPointF b) {
    // Only what the new segment touches: a whole-canvas repaint every tick also repaints the
    // scroll bar that overlaps the canvas's bottom row, and costs most of the program's CPU.
    update(QRectF(a, b)
               .normalized()
               .adjusted(-2, -2, 2, 2)
               .toAlignedRect()
               .translated(contentsRect().topLeft()));
}

bool PlotCanvas::hasUsableScale() const {
    const auto usable = [](float v) { return std::isfinite(v) && v != 0.0f; };
    return usable(width_) && usable(height_) && std::isfinite(left_) && std::isfinite(top_) &&
           !plotAreaSize().isEmpty();
}

QRectF PlotCanvas::clipBox() const {
    const QSizeF area(plotAreaSize());
    const QPointF corner1 = toPlot(QPointF(-ClipMargin, -ClipMargin));
    const QPointF corner2 = toPlot(QPointF(area.width() + ClipMargin, area.height() + ClipMargin));
    return QRectF(corner1, corner2).normalized();
}

void PlotCanvas::ensureImage() {
    const QSize area = plotAreaSize();
    const qreal dpr = devicePixelRatioF();
    const QSize pixels(int(std::ceil(area.width() * dpr)), int(std::ceil(area.height() * dpr)));
    if (!image_.isNull() && image_.size() == pixels && image_.devicePixelRatio() == dpr) {
        return;
    }
    if (area.isEmpty()) {
        image_ = QImage();
        return;
    }
    QImage fresh(pixels, QImage::Format_ARGB32_Premultiplied);
    fresh.setDevicePixelRatio(dpr);
    fresh.fill(palette().color(QPalette::Base));
    if (!image_.isNull()) {
        // The coordinate system spans the whole area, so the old drawing is stretched onto
        // the new area to stay where its plot coordinates now fall.
        QPainter painter(&fresh);
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(area)), image_);
    }
    image_ = std::move(fresh);
}
