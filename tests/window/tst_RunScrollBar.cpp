// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/RunScrollBar.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTest>

namespace {

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        // Hands the event on, so the bar still paints while it is being counted.
        return QObject::eventFilter(watched, event);
    }
};

struct Steps {
    int maximum;
    int single;
    int page;
};

// The minimum stays 0. setRange() clamps the current value into the new range, so a test value
// must fit both the old and the new maximum.
void apply(QScrollBar& bar, const Steps& s) {
    bar.setRange(0, s.maximum);
    bar.setSingleStep(s.single);
    bar.setPageStep(s.page);
}

} // namespace

// Lets Steps travel through the test table as a QVariant; the macro has to stand at global scope.
Q_DECLARE_METATYPE(Steps)

class tst_RunScrollBar : public QObject {
    Q_OBJECT
private slots:
    void repaintsOnlyWhatShows_data();
    void repaintsOnlyWhatShows();
};

void tst_RunScrollBar::repaintsOnlyWhatShows_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<Steps>("before");
    QTest::addColumn<Steps>("after");
    QTest::addColumn<bool>("repaints");
    // The window's bar (425 px) and the steps the window keeps in proportion to the track.
    const Steps shortest{32767, 100, 3000};
    // The thumb's share of the track is page / (maximum + page): 3000 / 35767 and 3009 / 35876 are
    // both about 8.39 %, and at value 0 its position is the same too.
    QTest::newRow("a run grows, the view at its start")
        << 0 << shortest << Steps{32867, 100, 3009} << false;
    QTest::newRow("a longer run grows, the view at its start")
        << 0 << Steps{400000, 1221, 36622} << Steps{400100, 1221, 36631} << false;
    QTest::newRow("only the arrow step changes")
        << 0 << shortest << Steps{32767, 103, 3000} << false;
    // The share stays near 8.39 %, but the position drops from 16000 / 32767 (49 %) to 16000 /
    // 40000 (40 %).
    QTest::newRow("a run grows, the view scrolled along")
        << 16000 << shortest << Steps{40000, 122, 3662} << true;
    QTest::newRow("the view at the run's end no longer")
        << 32767 << shortest << Steps{32867, 100, 3009} << true;
    // The share grows from 8.4 % to 6000 / 38767, about 15.5 %.
    QTest::newRow("the thumb widens") << 0 << shortest << Steps{32767, 100, 6000} << true;
}

void tst_RunScrollBar::repaintsOnlyWhatShows() {
    QFETCH(int, value);
    QFETCH(Steps, before);
    QFETCH(Steps, after);
    QFETCH(bool, repaints);

    QWidget window;
    auto* bar = new RunScrollBar(Qt::Horizontal, &window);
    bar->setGeometry(0, 0, 425, 17);
    window.resize(425, 17);
    apply(*bar, before);
    bar->setValue(value);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    // grab() makes the bar paint, so this picture is taken before the counter is installed.
    const QImage shown = bar->grab().toImage();

    PaintCounter counter;
    bar->installEventFilter(&counter);
    apply(*bar, after);
    QCOMPARE(bar->value(), value);
    // Updates requested by the setters are only queued; their paint events arrive here, while the
    // filter is still in place.
    QApplication::processEvents();
    bar->removeEventFilter(&counter);

    QCOMPARE(counter.paints > 0, repaints);
    // A change left unpainted must be one that would have drawn the same pixels.
    if (!repaints)
        QCOMPARE(bar->grab().toImage(), shown);
}

QTEST_MAIN(tst_RunScrollBar)
#include "tst_RunScrollBar.moc"
