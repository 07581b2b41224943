// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/PlotCanvas.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPixmap>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// Finite, unlike the two above, so a segment to it has a direction and its visible part must be
// drawn. It also still fits in a float.
constexpr double Huge = 1e30;
const QColor Grey(192, 192, 192);

// The window gives the canvas 6375 x 3975 twips.
void giveWindowSize(PlotCanvas& canvas) {
    // At 15 twips to the pixel, 6375 / 15 = 425 and 3975 / 15 = 265. The expected pixels in these
    // tests rest on this size.
    canvas.setFixedSize(425, 265);
}

// The view of gain "0.2V": +200 mV at the top, -200 mV at the bottom.
void scaleForTwoHundredMillivolts(PlotCanvas& canvas) {
    // A negative height turns the y axis upwards: the bottom edge is top plus height, 200 + (-400)
    // = -200.
    canvas.setScaleHeight(-400);
    canvas.setScaleTop(200);
}

// Read from the palette instead of being fixed, so the pixel checks hold under a dark or light
// desktop theme alike.
QColor background(const PlotCanvas& canvas) {
    return canvas.palette().color(QPalette::Base);
}

// Equal ends stand for a single dot.
struct Segment {
    QPointF a; // logical pixels of the drawing area
    QPointF b;
};

// Projects p onto the line through a and b, then holds the foot of the projection between the two
// ends. For a = (0, 0), b = (10, 0) and p = (13, 4), t is 1.3, held at 1, so the distance is taken
// to b: 5.
double distanceToSegment(QPointF p, const Segment& s) {
    const QPointF d = s.b - s.a;
    const double length2 = QPointF::dotProduct(d, d);
    // A dot has no length to divide by; t = 0 then measures the distance to a.
    double t = length2 > 0 ? QPointF::dotProduct(p - s.a, d) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const QPointF nearest = s.a + t * d;
    return std::hypot(p.x() - nearest.x(), p.y() - nearest.y());
}

// Centre of device pixel (x, y) in logical pixels of the area.
QPointF logicalCentre(const QImage& image, int x, int y) {
    // Adding a half takes the pixel's centre instead of its corner. At ratio 2, device pixel 0 has
    // its centre at 0.25 logical pixels.
    const double dpr = image.devicePixelRatio();
    return {(x + 0.5) / dpr, (y + 0.5) / dpr};
}

// Every drawn pixel of `image` lies within 1.5 logical px of one of `path` and has `colour`.
// Returns the first pixel that does not, as text, or an empty string.
QString strayPixel(const QImage& image, QColor back, QColor colour,
                   const std::vector<Segment>& path) {
    // Works on device pixels, while the path is in logical ones, so the tolerance of 1.5 keeps its
    // meaning at any device pixel ratio.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (pixel == back.rgb()) {
                continue;
            }
            const QPointF c = logicalCentre(image, x, y);
            bool near = false;
            for (const Segment& s : path) {
                // Being close to one segment is enough, so a path of several segments is checked
                // as a whole, joints included.
                near = near || distanceToSegment(c, s) <= 1.5;
            }
            // The colour must match exactly: a half-shaded pixel from antialiasing counts as stray
            // even when it lies on the line.
            if (!near || pixel != colour.rgb()) {
                return QStringLiteral("pixel (%1, %2) = %3").arg(x).arg(y).arg(pixel, 8, 16);
            }
        }
    }
    return {};
}

// Along `s`, every quarter pixel has a pixel of `colour` within one logical px.
QString gapAlong(const QImage& image, QColor colour, const Segment& s) {
    const double dpr = image.devicePixelRatio();
    const double length = std::hypot(s.b.x() - s.a.x(), s.b.y() - s.a.y());
    // Four steps to a logical pixel, so a line across the area, 421 long, is tried at 1685 points.
    // At least one step keeps a dot from dividing by zero below.
    const int steps = std::max(1, int(std::ceil(length * 4)));
    for (int i = 0; i <= steps; ++i) {
        const QPointF p = s.a + (s.b - s.a) * (double(i) / steps);
        bool found = false;
        // The search box is worked out in device pixels, one logical pixel to each side, rounded
        // outwards so that no candidate is lost.
        const int x0 = int(std::floor((p.x() - 1) * dpr));
        const int y0 = int(std::floor((p.y() - 1) * dpr));
        for (int y = y0; !found && y <= int(std::ceil((p.y() + 1) * dpr)); ++y) {
            for (int x = x0; !found && x <= int(std::ceil((p.x() + 1) * dpr)); ++x) {
                // Near an edge the box reaches outside the image, so the position must be found
                // valid before the pixel is read.
                found = image.valid(x, y) && image.pixel(x, y) == colour.rgb();
            }
        }
        if (!found) {
            return QStringLiteral("nothing drawn near (%1, %2)").arg(p.x()).arg(p.y());
        }
    }
    return {};
}

// The regions the canvas paints, as the window system has it repaint them.
class RepaintRecorder : public QObject {
public:
    QRegion painted; // in the canvas's logical pixels, its frame included

    bool eventFilter(QObject*, QEvent* event) override {
        // Regions add up over several paint events, since Qt may deliver the repaint in more than
        // one.
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // False passes the event on; with true the canvas would not paint itself.
        return false;
    }
};

// The first pixel of the drawing area that differs between `before` and `after` and lies
// outside what was repainted (the area sits at `areaOffset` in the canvas), as text, or an
// empty string: what changed and was never repainted would not reach the screen.
QString unrepaintedPixel(const QImage& before, const QImage& after, const QRegion& painted,
                         QPoint areaOffset) {
    // Expects both images to have the same size and ratio, as it reads them at the same positions.
    const double dpr = after.devicePixelRatio();
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            if (before.pixel(x, y) == after.pixel(x, y))
                continue;
            // From a device pixel to the canvas's own coordinates: at ratio 2 with the area at (2,
            // 2), device pixel (101, 50) is logical (50, 25) in the area and (52, 27) in the
            // canvas.
            const QPoint logical = QPoint(int(x / dpr), int(y / dpr)) + areaOffset;
            if (!painted.contains(logical))
                return QStringLiteral("pixel (%1, %2) changed and was not repainted").arg(x).arg(y);
        }
    }
    return {};
}

// Compares with the background only, so it finds ink of any other colour; ink in the background's
// own colour would go uncounted.
int drawnPixels(const QImage& image, QColor back) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += image.pixel(x, y) != back.rgb() ? 1 : 0;
        }
    }
    return count;
}

// Plot point -> area pixels, written out here rather than taken from the canvas, and clamped
// to the area (for the visible end of a segment running off it).
QPointF expectedPixel(QPointF plot, double left, double top, double height) {
    // Holds for a canvas of the window's size and the default width of 600000. Example with left
    // 0, top 200 and height -400: (150000, 100) gives x = 0.25 x 421 = 105.25 and y = (-100 /
    // -400) x 261 = 65.25.
    return {(plot.x() - left) / 600000.0 * 421.0, (plot.y() - top) / height * 261.0};
}

// Fits the view set by scaleForTwoHundredMillivolts with its left edge at 0; a scrolled view has
// to go through expectedPixel itself.
Segment expectedSegment(QPointF from, QPointF to) {
    return {expectedPixel(from, 0, 200, -400), expectedPixel(to, 0, 200, -400)};
}

} // namespace

// Checks the plot canvas through what it leaves in its backing image, its pen position, its
// repaints and its mouse signal. Most drawing tests follow one path: size the canvas, set the
// scale, clear, draw in plot units, then compare the image with geometry worked out here. gapAlong
// finds ink that is absent and strayPixel finds ink that should not be there; a drawing is right
// only when both return an empty text. Each test makes its own canvas, so the order of the slots
// does not matter.
class tst_PlotCanvas : public QObject {
    Q_OBJECT

private slots:
    void frameLeavesADrawingAreaOf421By261();
    void mapsPlotUnitsOntoTheArea_data();
    void mapsPlotUnitsOntoTheArea();
    void lineToDrawsTheDefaultColourAlongItsPathOnly_data();
    void lineToDrawsTheDefaultColourAlongItsPathOnly();
    void lineToJoinsSegmentsFromThePen();
    void lineAndPointUseTheGivenColour_data();
    void lineAndPointUseTheGivenColour();
    void baselineCoversTheFirstTenMinutesElseTheWholeView_data();
    void baselineCoversTheFirstTenMinutesElseTheWholeView();
    void clsClearsEverythingAndKeepsThePen();
    void nonFinitePointLeavesAGap_data();
    void nonFinitePointLeavesAGap();
    void hugePointDrawsASegmentClippedToTheArea_data();
    void hugePointDrawsASegmentClippedToTheArea();
    void unusableScaleDrawsNothing_data();
    void unusableScaleDrawsNothing();
    void repaintShowsWhatWasDrawn();
    void drawingMadeBeforeTheFinalSizeIsKept();
    void mouseMoveReportsPlotCoordinates_data();
    void mouseMoveReportsPlotCoordinates();
    void pointerTrackingNeedsNoButton();
    void drawsCrisplyAtDevicePixelRatioTwo();
};

// The frame takes 2 pixels on each side: 425 - 4 = 421 and 265 - 4 = 261.
void tst_PlotCanvas::frameLeavesADrawingAreaOf421By261() {
    PlotCanvas canvas;
    giveWindowSize(canvas);
    QCOMPARE(canvas.plotAreaSize(), QSize(421, 261));
    QCOMPARE(canvas.contentsRect(), QRect(2, 2, 421, 261));
    canvas.cls();
    const QImage& image = canvas.image();
    const qreal dpr = canvas.devicePixelRatioF();
    QCOMPARE(image.devicePixelRatio(), dpr);
    // A fractional ratio rounds up so that the image covers the whole area: at 1.5, 631.5 x 391.5
    // becomes 632 x 392.
    QCOMPARE(image.size(), QSize(int(std::ceil(421 * dpr)), int(std::ceil(261 * dpr))));
    QCOMPARE(drawnPixels(image, background(canvas)), 0);
    // The pixel checks tell ink from background by colour alone, so with equal colours they could
    // not see a line.
    QVERIFY(canvas.foreColor() != background(canvas));
}

void tst_PlotCanvas::mapsPlotUnitsOntoTheArea_data() {
    QTest::addColumn<float>("left");
    QTest::addColumn<float>("top");
    QTest::addColumn<float>("height");
    QTest::addColumn<QPointF>("plot");
    QTest::addColumn<QPointF>("pixel");

    QTest::newRow("creation: origin top left")
        << 0.f << 0.f << 3915.f << QPointF(0, 0) << QPointF(0, 0);
    QTest::newRow("creation: far corner")
        << 0.f << 0.f << 3915.f << QPointF(600000, 3915) << QPointF(421, 261);
    QTest::newRow("creation: y grows downwards")
        << 0.f << 0.f << 3915.f << QPointF(300000, 1957.5) << QPointF(210.5, 130.5);
    QTest::newRow("0.2V: +200 at the top")
        << 0.f << 200.f << -400.f << QPointF(0, 200) << QPointF(0, 0);
    QTest::newRow("0.2V: -200 at the bottom")
        << 0.f << 200.f << -400.f << QPointF(0, -200) << QPointF(0, 261);
    QTest::newRow("0.2V: zero in the middle")
        << 0.f << 200.f << -400.f << QPointF(0, 0) << QPointF(0, 130.5);
    QTest::newRow("0.2V: +100 a quarter down")
        << 0.f << 200.f << -400.f << QPointF(150000, 100) << QPointF(105.25, 65.25);
    QTest::newRow("scrolled 3000: left edge")
        << 3000.f << 200.f << -400.f << QPointF(3000, 0) << QPointF(0, 130.5);
    QTest::newRow("scrolled 3000: right edge at 603000")
        << 3000.f << 200.f << -400.f << QPointF(603000, 0) << QPointF(421, 130.5);
    // The mapping does not clamp: the origin lies about 2.1 pixels left of the area and must be
    // reported there, or lines coming in from outside would get a wrong slope.
    QTest::newRow("scrolled 3000: the origin is left of the area")
        << 3000.f << 200.f << -400.f << QPointF(0, 0) << QPointF(-3000.0 / 600000 * 421, 130.5);
    QTest::newRow("5V: ±5000") << 0.f << 5000.f << -10000.f << QPointF(600000, -5000)
                               << QPointF(421, 261);
}

void tst_PlotCanvas::mapsPlotUnitsOntoTheArea() {
    QFETCH(float, left);
    QFETCH(float, top);
    QFETCH(float, height);
    QFETCH(QPointF, plot);
    QFETCH(QPointF, pixel);

    PlotCanvas canvas;
    giveWindowSize(canvas);
    canvas.setScaleLeft(left);
    canvas.setScaleTop(top);
    canvas.setScaleHeight(height);
    // The width is not set by this test; the time axis has to stay at ten minutes whatever the
    // other scale values are.
    QCOMPARE(canvas.scaleWidth(), 600000.f);

    const QPointF mapped = canvas.toPixel(plot);
    // An absolute limit also works where the expected value is 0, which a relative comparison
    // handles badly.
    QVERIFY2(std::abs(mapped.x() - pixel.x()) < 1e-6 && std::abs(mapped.y() - pixel.y()) < 1e-6,
             qPrintable(QStringLiteral("(%1, %2)").arg(mapped.x()).arg(mapped.y())));
    // Maps the expected pixel back, not the computed one, so an error in toPixel cannot be
    // cancelled by the same error in toPlot.
    const QPointF back = canvas.toPlot(pixel);
    QVERIFY2(std::abs(back.x() - plot.x()) < 1e-6 && std::abs(back.y() - plot.y()) < 1e-6,
             qPrintable(QStringLiteral("(%1, %2)").arg(back.x()).arg(back.y())));
}

void tst_PlotCanvas::lineToDrawsTheDefaultColourAlongItsPathOnly_data() {
    QTest::addColumn<QPointF>("from");
    QTest::addColumn<QPointF>("to");

    QTest::newRow("horizontal through zero") << QPointF(0, 0) << QPointF(600000, 0);
    QTest::newRow("vertical full scale") << QPointF(300000, -200) << QPointF(300000, 200);
    QTest::newRow("rising diagonal") << QPointF(0, -150) << QPointF(450000, 150);
    QTest::newRow("falling, right to left") << QPointF(550000, 180) << QPointF(20000, -60);
    // A step of 100 ms is only 0.07 pixels wide, and 10 mV are 6.5 pixels high, so this is nearly
    // a vertical stroke within one column.
    QTest::newRow("one sample step") << QPointF(100000, 10) << QPointF(100100, 20);
    // Every run's first stroke: up the left edge of the area, a line of no width in plot units.
    QTest::newRow("origin stroke") << QPointF(0, 0) << QPointF(0, 150);
    QTest::newRow("origin stroke, downwards") << QPointF(0, 0) << QPointF(0, -90);
    // Shorter than a tenth of a pixel in all, yet it must leave a visible mark.
    QTest::newRow("flat step") << QPointF(200000, 50) << QPointF(200100, 50);
}

// What it draws reaches the screen too: every pixel it changed lies in what it has repainted.
void tst_PlotCanvas::lineToDrawsTheDefaultColourAlongItsPathOnly() {
    QFETCH(QPointF, from);
    QFETCH(QPointF, to);

    PlotCanvas canvas;
    giveWindowSize(canvas);
    scaleForTwoHundredMillivolts(canvas);
    canvas.show();
    // A hidden widget gets no paint events, so without this wait the recorder would have nothing
    // to record.
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    QCoreApplication::processEvents();
    canvas.cls();
    // Lets the repaint caused by clearing finish before the recorder is installed. Otherwise a
    // full repaint could be recorded, and it would hide a region that lineTo left out.
    QCoreApplication::processEvents();
    // A deep copy, since image() returns a reference and the drawing below changes what it refers
    // to.
    const QImage before = canvas.image().copy();
    RepaintRecorder recorder;
    canvas.installEventFilter(&recorder);
    // Places the pen, as lineTo starts from wherever the last call left it. The dot lies on the
    // segment's first end, so it is not stray.
    canvas.pset(from, canvas.foreColor());
    canvas.lineTo(to);
    // Delivers the posted update request, and the next line handles what the window system sends
    // in answer; only then is the recorded region complete.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    const QString unrepainted =
        unrepaintedPixel(before, canvas.image(), recorder.painted, canvas.contentsRect().topLeft());
    QVERIFY2(unrepainted.isEmpty(), qPrintable(unrepainted));

    // The pen is kept in plot units, exactly as given, not as a rounded pixel.
    QCOMPARE(canvas.penPosition(), to);
    const Segment s = expectedSegment(from, to);
    const QString gap = gapAlong(canvas.image(), canvas.foreColor(), s);
    QVERIFY2(gap.isEmpty(), qPrintable(gap));
    const QString stray = strayPixel(canvas.image(), background(canvas), canvas.foreColor(), {s});
    QVERIFY2(stray.isEmpty(), qPrintable(stray));
}

// The second lineTo gets no start of its own: if the pen had not moved to b, the second stretch
// would start elsewhere and both checks would notice.
void tst_PlotCanvas::lineToJoinsSegmentsFromThePen() {
    PlotCanvas canvas;
    giveWindowSize(canvas);
    scaleForTwoHundredMillivolts(canvas);
    canvas.cls();
    const QPointF a(0, 0);
    const QPointF b(200000, 150);
    const QPointF c(400000, -100);
    canvas.pset(a, canvas.foreColor());
    canvas.lineTo(b);
    canvas.lineTo(c);

    // Both stretches are given to strayPixel together, because each one's ink is stray when
    // measured against the other alone.
    const std::vector<Segment> path = {expectedSegment(a, b), expectedSegment(b, c)};
    for (const Segment& s : path) {
        const QString gap = gapAlong(canvas.image(), canvas.foreColor(), s);
        QVERIFY2(gap.isEmpty(), qPrintable(gap));
    }
    const QString stray = strayPixel(canvas.image(), background(canvas), canvas.foreColor(), path);
    QVERIFY2(stray.isEmpty(), qPrintable(stray));
}

void tst_PlotCanvas::lineAndPointUseTheGivenColour_data() {
    QTest::addColumn<QColor>("colour");
    QTest::newRow("baseline grey") << Grey;
    QTest::newRow("red") << QColor(Qt::red);
}

// Neither colour is taken from the canvas, so a call that drew in the default colour would fail
// both checks.
void tst_PlotCanvas::lineAndPointUseTheGivenColour() {
    QFETCH(QColor, colour);

    PlotCanvas canvas;
    giveWindowSize(canvas);
    scaleForTwoHundredMillivolts(canvas);
    canvas.cls();
    canvas.line(QPointF(0, 0), QPointF(600000, 0), colour);
    QCOMPARE(canvas.penPosition(), QPointF(600000, 0));

    const Segment baseline = expectedSegment(QPointF(0, 0), QPointF(600000, 0));
    const QString gap = gapAlong(canvas.image(), colour, baseline);
    QVERIFY2(gap.isEmpty(), qPrintable(gap));
    QString stray = strayPixel(canvas.image(), background(canvas), colour, {baseline});
    QVERIFY2(stray.isEmpty(), qPrintable(stray));

    // A point elsewhere, in the same colour: only it is added, and the pen moves to it.
    const QPointF at(300000, 100);
    canvas.pset(at, colour);
    QCOMPARE(canvas.penPosition(), at);
    // A dot as a segment with equal ends, at (210.5, 65.25): far enough from the baseline at y =
    // 130.5 for the two not to be mistaken for each other.
    const Segment dot = expectedSegment(at, at);
    QVERIFY(gapAlong(canvas.image(), colour, dot).isEmpty());
    // The baseline is checked once more, so that a point which disturbed what was there before
    // would show.
    stray = strayPixel(canvas.image(), background(canvas), colour, {baseline, dot});
    QVERIFY2(stray.isEmpty(), qPrintable(stray));
}

void tst_PlotCanvas::baselineCoversTheFirstTenMinutesElseTheWholeView_data() {
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("from"); // where the zero line runs, in ms
    QTest::addColumn<double>("to");
    QTest::newRow("left edge 0") << 0.0 << 0.0 << 600000.0;
    QTest::newRow("left edge 3000") << 3000.0 << 0.0 << 600000.0;
    // The last left edge at which the line still runs from 0 to 600000. One millisecond further,
    // in the next row, it starts at the left edge and spans the whole view.
    QTest::newRow("left edge 32,767") << 32767.0 << 0.0 << 600000.0;
    QTest::newRow("left edge 32,768") << 32768.0 << 32768.0 << 632768.0;
    QTest::newRow("left edge 300,000") << 300000.0 << 300000.0 << 900000.0;
    QTest::newRow("left edge 2,000,000") << 2000000.0 << 2000000.0 << 2600000.0;
}

void tst_PlotCanvas::baselineCoversTheFirstTenMinutesElseTheWholeView() {
    QFETCH(double, left);
    QFETCH(double, from);
    QFETCH(double, to);

    PlotCanvas canvas;
    giveWindowSize(canvas);
    scaleForTwoHundredMillivolts(canvas);
    // Set before cls and drawBaseline, since the scale in force at the moment of drawing decides
    // where the line falls.
    canvas.setScaleLeft(float(left));
    canvas.cls();
    canvas.drawBaseline(Grey);

    // The part of the line in view, as pixels worked out here.
    const Segment shown = {expectedPixel(QPointF(std::max(from, left), 0), left, 200, -400),
                           expectedPixel(QPointF(std::min(to, left + 600000), 0), left, 200, -400)};
    const QImage& image = canvas.image();
    const QString gap = gapAlong(image, Grey, shown);
    QVERIFY2(gap.isEmpty(), qPrintable(gap));
    const QString stray = strayPixel(image, background(canvas), Grey, {shown});
    QVERIFY2(stray.isEmpty(), qPrintable(stray));
    // Nothing beyond the line's right end: at 3000 it stops 3000 ms short of the view's edge.
    for (int y = 0; y < image.height(); ++y) {
        // A tighter limit than the 1.5 pixels of strayPixel. With the left edge at 3000 the line
        // ends at x = 418.9, so at ratio 1 only column 420, centred at 420.5, lies beyond the
        // limit of 419.9 and must be blank.
        for (int x = 0; x < image.width(); ++x) {
            if (logicalCentre(image, x, y).x() > shown.b.x() + 1.0 &&
                image.pixel(x, y) != background(canvas).rgb()) {
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) beyond the line").arg(x).arg(y)));
            }
        }
    }
    // The pen rests at the line's end even when that lies outside the view.
    QCOMPARE(canvas.penPosition(), QPointF(to, 0));
}

void tst_PlotCanvas::clsClearsEverythingAndKeepsThePen() {
    PlotCanvas canvas;
    giveWindowSize(canvas);
    scaleForTwoHundredMillivolts(canvas);
    canvas.line(QPointF(0, 0), QPointF(600000, 0), Grey);
    canvas.pset(QPointF(0, 0), canvas.foreColor());
    canvas.lineTo(QPointF(300000, 150));
    // Makes sure there is something to clear; on an image that was blank already the check after
    // cls would prove nothing.
    QVERIFY(drawnPixels(canvas.image(), background(canvas)) > 0);

    canvas.cls();
    QCOMPARE(drawnPixels(canvas.image(), background(canvas)), 0);
    // Clearing touches pixels only, so a trace can go on from its last point after the view has
    // been cleared and redrawn.
    QCOMPARE(canvas.penPosition(), QPointF(300000, 150));
}

void tst_PlotCanvas::nonFinitePointLeavesAGap_data() {
    QTest::addColumn<QPointF>("bad");
    QTest::newRow("NaN value") << QPointF(200000, NaN);
    QTest::newRow("NaN time") << QPointF(NaN, 50);
    QTest::newRow("+inf value") << QPointF(200000, Inf);
    QTest::newRow("-inf value") << QPointF(200000, -Inf);
    QTest::newRow("+inf time") << QPointF(Inf, 50);
    QTest::newRow("both NaN") << QPointF(NaN, NaN);
}

// A reading that cannot be placed must break the trace, not bend it. The test follows the pen into
// the bad point and out again, counting pixels after each step.
void tst_PlotCanvas::nonFinitePointLeavesAGap() {
    QFETCH(QPointF, bad);

    PlotCanvas canvas;
    giveWindowSize(canvas);
    scaleForTwoHundredMillivolts(canvas);
    canvas.cls();
    const QColor back = background(canvas);
    const QPointF a(100000, 0);
    const QPointF b(300000, 100);
    const QPointF c(500000, -100);

    canvas.pset(a, canvas.foreColor());
    // The dot at a is already drawn, so later counts are compared with this one and not with zero.
    const int afterPoint = drawnPixels(canvas.image(), back);
    canvas.lineTo(bad);
    // A count is enough here: any stroke away from the dot would add pixels.
    QCOMPARE(drawnPixels(canvas.image(), back), afterPoint);
    // The segment out of the unplaceable point is missing too: a gap in the trace.
    canvas.lineTo(b);
    // Had the pen stayed at a, this call would have joined a to b and hidden the gap.
    QCOMPARE(drawnPixels(canvas.image(), back), afterPoint);
    QCOMPARE(canvas.penPosition(), b);
    // And the trace carries on from there.
    canvas.lineTo(c);
    const Segment bc = expectedSegment(b, c);
    QVERIFY(gapAlong(canvas.image(), canvas.foreColor(), bc).isEmpty());

    // A bad point at either end of a line, or as a dot, draws nothing. Grey is used so that any
    // ink from these calls fails the colour check below, even if it lay on the trace.
    canvas.line(bad, a, Grey);
    canvas.line(a, bad, Grey);
    canvas.pset(bad, Grey);
    const QString stray =
        strayPixel(canvas.image(), back, canvas.foreColor(), {expectedSegment(a, a), bc});
    QVERIFY2(stray.isEmpty(), qPrintable(stray));
}

void tst_PlotCanvas::hugePointDrawsASegmentClippedToTheArea_data() {
    QTest::addColumn<QPointF>("from");
    QTest::addColumn<QPointF>("to");
    // The part that should show, in plot units; equal ends mean nothing at all.
    QTest::addColumn<QPointF>("shownFrom");
    QTest::addColumn<QPointF>("shownTo");

    QTest::newRow("up to 1e30 mV") << QPointF(300000, 0) << QPointF(300000, Huge)
                                   << QPointF(300000, 0) << QPointF(300000, 200);
    QTest::newRow("down to -1e30 mV") << QPointF(300000, 0) << QPointF(300000, -Huge)
                                      << QPointF(300000, 0) << QPointF(300000, -200);
    // The line climbs 1e30 mV within 100 ms, so it leaves the view after a tiny fraction of a
    // millisecond: what shows is vertical at 300000, not at 300100.
    QTest::newRow("up to 1e30 mV at the next sample") << QPointF(300000, 0) << QPointF(300100, Huge)
                                                      << QPointF(300000, 0) << QPointF(300000, 200);
    // The mirror case: the line comes into view only at the very end of the step, so what shows is
    // vertical at the second sample, 300200.
    QTest::newRow("back from 1e30 mV") << QPointF(300100, Huge) << QPointF(300200, -50)
                                       << QPointF(300200, 200) << QPointF(300200, -50);
    QTest::newRow("right to 1e30 ms")
        << QPointF(300000, 0) << QPointF(Huge, 0) << QPointF(300000, 0) << QPointF(600000, 0);
    QTest::newRow("left to -1e30 ms")
        << QPointF(300000, 50) << QPointF(-Huge, 50) << QPointF(300000, 50) << QPointF(0, 50);
    QTest::newRow("across, between two huge ends")
        << QPointF(-Huge, -50) << QPointF(Huge, -50) << QPointF(0, -50) << QPointF(600000, -50);
    // The ends are 2e300 apart, which a double holds, but the square of that overflows, so a clip
    // that works with squared lengths would fail. Time 0 is halfway between them, where the value
    // is 0, and over the view it stays there.
    QTest::newRow("all but level, between ends near the double limit")
        << QPointF(-1e300, -50) << QPointF(1e300, 50) << QPointF(0, 0) << QPointF(600000, 0);
    // Here even a modest scaling of the end point overflows to infinity, yet the segment is still
    // one to a finite point and must be drawn.
    QTest::newRow("to the double limit")
        << QPointF(300000, 0) << QPointF(300000, std::numeric_limits<double>::max())
        << QPointF(300000, 0) << QPointF(300000, 200);
    // Two empty points are equal, which the test reads as nothing to show.
    QTest::newRow("above the area all the way")
        << QPointF(-Huge, Huge) << QPointF(Huge, Huge) << QPointF() << QPointF();
    // The line stays left of time 0 over its whole length, ending 1 ms short of it, though its
    // values pass through the view's range and on beyond it.
    QTest::newRow("passing beside the area")
        << QPointF(-Huge, 0) << QPointF(-1, Huge) << QPointF() << QPointF();
}

void tst_PlotCanvas::hugePointDrawsASegmentClippedToTheArea() {
    QFETCH(QPointF, from);
    QFETCH(QPointF, to);
    QFETCH(QPointF, shownFrom);
    QFETCH(QPointF, shownTo);

    PlotCanvas canvas;
    giveWindowSize(canvas);
    scaleForTwoHundredMillivolts(canvas);
    canvas.cls();
    canvas.line(from, to, canvas.foreColor());
    // The pen takes the point as given, not the clipped end; otherwise the next segment would
    // leave from the edge of the area in a wrong direction.
    QCOMPARE(canvas.penPosition(), to);

    const QColor back = background(canvas);
    // There is no segment to search along, so the whole image must be blank.
    if (shownFrom == shownTo) {
        QCOMPARE(drawnPixels(canvas.image(), back), 0);
        return;
    }
    const Segment shown = expectedSegment(shownFrom, shownTo);
    const QString gap = gapAlong(canvas.image(), canvas.foreColor(), shown);
    QVERIFY2(gap.isEmpty(), qPrintable(gap));
    const QString stray = strayPixel(canvas.image(), back, canvas.foreColor(), {shown});
    QVERIFY2(stray.isEmpty(), qPrintable(stray));
}

void tst_PlotCanvas::unusableScaleDrawsNothing_data() {
    QTest::addColumn<float>("height");
    QTest::addColumn<QSize>("size");
    QTest::newRow("zero height") << 0.f << QSize(425, 265);
    QTest::newRow("NaN height") << std::numeric_limits<float>::quiet_NaN() << QSize(425, 265);
    // The frame's 2 pixels on each side use up all 4, leaving an area of 0 x 0.
    QTest::newRow("no area inside the frame") << -400.f << QSize(4, 4);
}

// Mapping with such a scale would divide by zero, work with NaN or have no pixels to aim at. The
// calls must come through that and draw nothing.
void tst_PlotCanvas::unusableScaleDrawsNothing() {
    QFETCH(float, height);
    QFETCH(QSize, size);

    PlotCanvas canvas;
    canvas.setFixedSize(size);
    canvas.setScaleHeight(height);
    canvas.cls();
    canvas.line(QPointF(0, -100), QPointF(600000, 100), canvas.foreColor());
    canvas.pset(QPointF(300000, 0), canvas.foreColor());
    canvas.lineTo(QPointF(0, 0));
    // The pen moves although nothing is drawn, so the trace can go on from the right place once
    // the scale is usable.
    QCOMPARE(canvas.penPosition(), QPointF(0, 0));
    // With no area there may be no image at all, and that counts as nothing drawn.
    if (!canvas.image().isNull()) {
        QCOMPARE(drawnPixels(canvas.image(), background(canvas)), 0);
    }
}

void tst_PlotCanvas::repaintShowsWhatWasDrawn() {
    PlotCanvas canvas;
    giveWindowSize(canvas);
    scaleForTwoHundredMillivolts(canvas);
    canvas.cls();
    canvas.line(QPointF(0, 0), QPointF(600000, 0), Grey);
    canvas.pset(QPointF(300000, 100), canvas.foreColor());

    // Renders the widget as it would paint itself, frame included, so this covers the step from
    // the backing image to the screen.
    const QImage shot = canvas.grab().toImage();
    const QImage& drawn = canvas.image();
    const qreal dpr = drawn.devicePixelRatio();
    // The pixel loop below compares device pixels one to one, which only makes sense at equal
    // ratios.
    QCOMPARE(shot.devicePixelRatio(), dpr);
    // The drawing area sits inside the 2-px frame.
    const int offset = int(2 * dpr);
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            if (shot.pixel(x + offset, y + offset) != drawn.pixel(x, y)) {
                QFAIL(qPrintable(QStringLiteral("differs at (%1, %2)").arg(x).arg(y)));
            }
        }
    }
}

void tst_PlotCanvas::drawingMadeBeforeTheFinalSizeIsKept() {
    PlotCanvas canvas;
    // Another size than the window's: the area is then 196 x 96, so the image has to be rebuilt
    // when the final size comes.
    canvas.resize(200, 100);
    scaleForTwoHundredMillivolts(canvas);
    canvas.cls();
    canvas.line(QPointF(0, 0), QPointF(600000, 0), canvas.foreColor());

    giveWindowSize(canvas);
    canvas.show();
    // Resize events of a hidden widget wait until it is shown, so the image is looked at only
    // after that.
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    const QImage& image = canvas.image();
    const qreal dpr = canvas.devicePixelRatioF();
    QCOMPARE(image.size(), QSize(int(std::ceil(421 * dpr)), int(std::ceil(261 * dpr))));
    // Stretched with the area, the zero line still runs across the middle.
    const Segment zero = expectedSegment(QPointF(2000, 0), QPointF(598000, 0));
    const QString gap = gapAlong(image, canvas.foreColor(), zero);
    QVERIFY2(gap.isEmpty(), qPrintable(gap));
}

void tst_PlotCanvas::mouseMoveReportsPlotCoordinates_data() {
    QTest::addColumn<float>("left");
    QTest::addColumn<float>("top");
    QTest::addColumn<float>("height");
    QTest::addColumn<QPointF>("inArea");
    QTest::addColumn<Qt::MouseButtons>("buttons");
    QTest::addColumn<QPointF>("plot");

    QTest::newRow("creation scale, top left, no button")
        << 0.f << 0.f << 3915.f << QPointF(0, 0) << Qt::MouseButtons() << QPointF(0, 0);
    QTest::newRow("0.2V, bottom right, no button") << 0.f << 200.f << -400.f << QPointF(421, 261)
                                                   << Qt::MouseButtons() << QPointF(600000, -200);
    QTest::newRow("0.2V, middle, left button")
        << 0.f << 200.f << -400.f << QPointF(210.5, 130.5) << Qt::MouseButtons(Qt::LeftButton)
        << QPointF(300000, 0);
    // The left edge is added after scaling: 100 / 421 x 600000 + 3000 is about 145518 ms, and 200
    // - 50 / 261 x 400 is about 123.4 mV.
    QTest::newRow("scrolled 3000, right button")
        << 3000.f << 200.f << -400.f << QPointF(100, 50) << Qt::MouseButtons(Qt::RightButton)
        << QPointF(3000 + 100.0 / 421 * 600000, 200 - 50.0 / 261 * 400);
}

void tst_PlotCanvas::mouseMoveReportsPlotCoordinates() {
    QFETCH(float, left);
    QFETCH(float, top);
    QFETCH(float, height);
    QFETCH(QPointF, inArea);
    QFETCH(Qt::MouseButtons, buttons);
    QFETCH(QPointF, plot);

    PlotCanvas canvas;
    giveWindowSize(canvas);
    canvas.setScaleLeft(left);
    canvas.setScaleTop(top);
    canvas.setScaleHeight(height);
    QSignalSpy spy(&canvas, &PlotCanvas::plotMouseMoved);

    // Mouse events carry widget coordinates, so the frame's 2 pixels are added to the position in
    // the area, and the canvas has to take them off again.
    const QPointF local = inArea + QPointF(2, 2);
    // For a move, the button that caused the event is none; the ones held down are passed
    // separately.
    QMouseEvent move(QEvent::MouseMove, local, canvas.mapToGlobal(local), Qt::NoButton, buttons,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&canvas, &move);

    // Exactly one report for each move, whichever buttons are held.
    QCOMPARE(spy.count(), 1);
    const QPointF reported = spy.at(0).at(0).toPointF();
    // In plot units, where a pixel is about 1425 ms wide, so a thousandth still demands an
    // unrounded position.
    QVERIFY2(std::abs(reported.x() - plot.x()) < 1e-3 && std::abs(reported.y() - plot.y()) < 1e-3,
             qPrintable(QStringLiteral("(%1, %2)").arg(reported.x()).arg(reported.y())));
}

// Qt drops moves made without a button unless the widget has mouse tracking on, so any signal here
// shows that the canvas has asked for it.
void tst_PlotCanvas::pointerTrackingNeedsNoButton() {
    PlotCanvas canvas;
    giveWindowSize(canvas);
    scaleForTwoHundredMillivolts(canvas);
    canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&canvas));
    QSignalSpy spy(&canvas, &PlotCanvas::plotMouseMoved);

    QTest::mouseMove(&canvas, QPoint(2 + 100, 2 + 87));
    QTRY_VERIFY(!spy.isEmpty());
    // Takes the last report, since the window system may send moves of its own when the window
    // appears.
    const QPointF reported = spy.last().at(0).toPointF();
    QCOMPARE(reported.x(), 100.0 / 421 * 600000);
    // 87 is a third of 261, so the value is 200 - 400 / 3, about 66.7 mV.
    QCOMPARE(reported.y(), 200 - 87.0 / 261 * 400);
}

// High-DPI screens: the same checks in a child run at scale factor 2, where the backing image
// must be twice the size and a 1-px line two device pixels wide.
void tst_PlotCanvas::drawsCrisplyAtDevicePixelRatioTwo() {
    // The same slot plays both parts: with the variable set it is the child and makes the checks,
    // without it the parent and starts the child.
    if (qEnvironmentVariableIsSet("LP_PLOT_CHILD")) {
        // Makes sure the scale factor took effect; at ratio 1 the child's other checks could pass
        // without testing anything new.
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
        PlotCanvas canvas;
        giveWindowSize(canvas);
        scaleForTwoHundredMillivolts(canvas);
        canvas.cls();
        QCOMPARE(canvas.image().size(), QSize(842, 522));
        canvas.line(QPointF(0, 0), QPointF(600000, 0), Grey);
        // The zero line at y = 130.5 logical px: exactly device rows 260 and 261, nothing
        // half-shaded beside them.
        const QImage& image = canvas.image();
        for (int x = 0; x < image.width(); ++x) {
            // Looks a few rows above and below the line, where a blurred edge would fall, instead
            // of at the whole image.
            for (int y = 255; y < 267; ++y) {
                const bool onLine = y == 260 || y == 261;
                const QRgb expected = onLine ? Grey.rgb() : background(canvas).rgb();
                if (image.pixel(x, y) != expected) {
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2)").arg(x).arg(y)));
                }
            }
        }
        // Ends the child's part here; going on would start a child of the child, and so on without
        // end.
        return;
    }

    QProcess child;
    // Starts from the parent's environment, so the child still finds its libraries and settings,
    // and adds only what differs.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LP_PLOT_CHILD", "1");
    env.insert("QT_SCALE_FACTOR", "2");
    // Needs no display, and no real screen's own scaling can mix with the factor of 2.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    // Puts both output streams into one, so the text shown on failure holds all that the child
    // wrote.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Qt Test takes slot names as arguments and runs just those, each with its full set of rows. A
    // slot that is renamed has to be renamed here too.
    const QStringList checks = {"drawsCrisplyAtDevicePixelRatioTwo",
                                "frameLeavesADrawingAreaOf421By261",
                                "lineToDrawsTheDefaultColourAlongItsPathOnly",
                                "lineToJoinsSegmentsFromThePen",
                                "lineAndPointUseTheGivenColour",
                                "baselineCoversTheFirstTenMinutesElseTheWholeView",
                                "nonFinitePointLeavesAGap",
                                "hugePointDrawsASegmentClippedToTheArea",
                                "repaintShowsWhatWasDrawn",
                                "mouseMoveReportsPlotCoordinates"};
    child.start(QCoreApplication::applicationFilePath(), checks);
    // Fails when the child does not finish within a minute, so a hanging child cannot hold up the
    // run.
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    // A crash shows in the exit status and failed checks in a nonzero exit code, so both are
    // needed; the child's own output then tells which check it was.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.constData());
}

// Widgets need a full application object, so this cannot be the variant without one.
QTEST_MAIN(tst_PlotCanvas)
#include "tst_PlotCanvas.moc"
