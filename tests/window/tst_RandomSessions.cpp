// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
// Random sessions: a user clicking, scrolling and choosing settings in any order while the
// board answers anything a driver can answer, checked after every step against a small model
// of what the window must hold. A failure prints the session's seed and its last steps; run
//   LP_RANDOM_SEED=<seed> LP_RANDOM_SESSIONS=1 tst_RandomSessions
// to replay that one session. LP_RANDOM_SESSIONS and LP_RANDOM_STEPS run longer on request.

#include "FakeDriver.h"
#include "ScriptedPrompts.h"

#include "window/PlotCanvas.h"
#include "window/frmPpal.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define LP_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LP_UNDER_SANITIZER 1
#endif
#endif

namespace {

constexpr int64_t Ms = 1'000'000;
constexpr int64_t SlotNs = 100 * Ms;
constexpr int MaxSamples = 32767;
constexpr uint64_t DefaultSeed = 0x4c50'2024'0601'0001ULL;

#ifdef LP_UNDER_SANITIZER
// The instrumented build is several times slower; fewer sessions keep it well under a minute.
constexpr int DefaultSessionsPerSeed = 35;
#else
constexpr int DefaultSessionsPerSeed = 100;
#endif
constexpr int DefaultSteps = 250;

int envInt(const char* name, int fallback) {
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

std::optional<uint64_t> envSeed() {
    const QByteArray text = qgetenv("LP_RANDOM_SEED");
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const uint64_t seed = text.toULongLong(&ok, 0);
    return ok ? std::optional<uint64_t>(seed) : std::nullopt;
}

// splitmix64: seeds of the extra CI rows, derived from the default one, and the generator
// itself, so that a seed replays the same session with any standard library.
uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() { return mix(state_ += 0x9e3779b97f4a7c15ULL); }
    // 0 .. n-1
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    bool chance(double p) { return unit() < p; }

private:
    uint64_t state_;
};

// Equal as the table stores them: NaN matches any NaN, everything else bit for bit, so that
// -0.0 and +0.0 are told apart.
bool sameFloat(float a, float b) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

bool sameDouble(double a, double b) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return a == b;
}

QString show(float v) {
    if (std::isnan(v))
        return QStringLiteral("NaN");
    if (v == 0.0f && std::signbit(v))
        return QStringLiteral("-0");
    return QString::number(v, 'g', 9);
}

const QString UnsavedNote = QStringLiteral("Existen datos sin salvar.");
const QString MeasureAnyway = QStringLiteral("¿Desea medir de todas formas?");
const QString ExitAnyway = QStringLiteral("¿Desea salir de todas formas?");
const QString LimitMessage =
    QStringLiteral("Se alcanzó el máximo de 32767 muestras. La medición se detuvo.");
const QString BehindMessage =
    QStringLiteral("El conversor no alcanza a leer cada 100 ms. La medición se detuvo.");
// How late a slot may still be read.
constexpr int64_t CatchUpBoundNs = 1000 * Ms;

QString readErrorMessage(int32_t status) {
    return QStringLiteral("Error de lectura del conversor (código ") + QString::number(status) +
           QStringLiteral("). La medición se detuvo.");
}

QString tooLargeMessage(double millivolts) {
    return QStringLiteral("El conversor entregó una lectura demasiado grande para la tabla: ") +
           QString::number(millivolts) + QStringLiteral(" mV. La medición se detuvo.");
}

// The view's half-height in mV for each gain item.
constexpr float GainTops[] = {5000, 4000, 2500, 2000, 1250, 1000, 500, 200, 100, 50};
constexpr int GainCodes[] = {0, 16, 2, 14, 3, 4, 4, 4, 4, 4};

// What the window must hold, kept by rules of its own.
struct Model {
    explicit Model(const QLocale& userLocale) : plain(userLocale) {
        plain.setNumberOptions(QLocale::OmitGroupSeparator);
    }

    QLocale plain;

    bool exists = false;
    std::vector<float> reading, time, smoothed;
    int count = 0;
    bool running = false;
    bool saved = true;
    bool closed = false;

    int filterItem = 3;
    int filterWindow = 64;
    // After start-up on the typical board: its default range (code 0, +-5 V) scales the chart
    // whatever gain item is shown, and "5V" is selected.
    int gainItem = 0;
    int rangeCode = 0;
    float top = 5000.0f;
    float height = -10000.0f;
    bool startEnabled = true;
    int channel = 0;
    int scroll = 0;
    // The scroll bar reaches the run's last sample, never less than 32,767 ms nor the view's
    // left edge, at Start, at each sample, at Stop and once scrolled; its steps keep the shares
    // 100 and 3000 have of 32,767.
    int scrollMax = 32767;
    void fitScroll() {
        const int reach = count > 0 ? static_cast<int>(time[size_t(count) - 1]) : 0;
        scrollMax = std::max({32767, reach, scroll});
    }
    int scrollShare(int step) const {
        return static_cast<int>((int64_t(step) * scrollMax + 32767 / 2) / 32767);
    }
    QPointF pen{0.0, 0.0};
    QString readout;

    QStringList questions;
    QStringList messages;
    QString clipboard;

    int reads = 0;
    std::optional<int32_t> driverStatus;

    // The run's schedule: reading k is due (k + 1) x 100 ms after Start, and a tick takes
    // every reading whose moment is nearer than the next one's.
    int64_t runStartNs = 0;
    int dueAt(int64_t nowNs) const {
        const int64_t elapsed = nowNs - runStartNs;
        return elapsed < SlotNs / 2 ? 0 : static_cast<int>((elapsed + SlotNs / 2) / SlotNs);
    }

    // Rounded to the digits shown, no grouping; a value that rounds to zero has no minus sign.
    QString fixed(double v, int decimals) const {
        QString text = plain.toString(v, 'f', decimals);
        const QString minus = plain.negativeSign();
        if (text.startsWith(minus)) {
            QString rest = text.mid(minus.size());
            if (rest == plain.toString(0.0, 'f', decimals))
                return rest;
        }
        return text;
    }
    QString readoutText(double ms, double mV) const {
        return fixed(ms, 0) + QStringLiteral(" @ ") + fixed(mV, 1);
    }
    QString exportText() const {
        QString text;
        // Every column but the last: a run stopped before its first sample gives one zero line.
        for (int i = 0; i + 1 < int(time.size()); ++i)
            text += QLatin1Char('+') + fixed(time[i], 0) + QLatin1Char('\t') +
                    fixed(smoothed[i], 1) + QLatin1Char('\r');
        return text;
    }

    // The newest FilterWindow + 1 readings, or the reading itself while fewer exist.
    float average(int n) const {
        const int first = n - filterWindow;
        if (first < 0)
            return reading[n];
        double sum = 0.0;
        for (int i = first; i <= n; ++i)
            sum += reading[i];
        return static_cast<float>(sum / (n - first + 1));
    }

    void ask(const QString& question) { questions << question; }
    void tell(const QString& message) { messages << message; }

    void start() {
        rangeCode = GainCodes[gainItem];
        top = GainTops[gainItem];
        height = -2.0f * top;
        pen = QPointF(0.0, 0.0);
        exists = true;
        count = 0;
        // Two zero columns until the first sample; from then on one beyond the samples.
        reading.assign(2, 0.0f);
        time.assign(2, 0.0f);
        smoothed.assign(2, 0.0f);
        fitScroll();
        running = true;
        saved = false;
    }
    void stop() {
        running = false;
        fitScroll();
    }

    // The slot after the last one the table can hold: the run stops without a reading.
    void reachLimit() {
        stop();
        tell(LimitMessage);
    }
    // The next slot is later than the bound: the run stops without a reading.
    bool tooLate(int64_t nowNs) const {
        return nowNs - (runStartNs + int64_t(count + 1) * SlotNs) > CatchUpBoundNs;
    }
    void fallBehind() {
        stop();
        tell(BehindMessage);
    }
    // One reading for the next due slot; false when it failed and the run stopped.
    bool take(const FakeDriver::Reading& r) {
        ++reads;
        driverStatus = r.status;
        // A reading that is not a finite number fails as a refused one does.
        if (r.status != 0 || !std::isfinite(r.volts)) {
            stop();
            tell(readErrorMessage(r.status));
            return false;
        }
        // A finite one beyond a float in millivolts is too large for the table.
        const double millivolts = double(r.volts) * 1000.0;
        if (std::abs(millivolts) > double(std::numeric_limits<float>::max())) {
            stop();
            tell(tooLargeMessage(millivolts));
            return false;
        }
        const int n = count;
        reading[n] = r.volts * 1000.0f;
        time[n] = static_cast<float>(100 * n);
        smoothed[n] = average(n);
        pen = QPointF(time[n], smoothed[n]);
        readout = readoutText(time[n], smoothed[n]);
        ++count;
        fitScroll();
        reading.resize(size_t(count) + 1, 0.0f);
        time.resize(size_t(count) + 1, 0.0f);
        smoothed.resize(size_t(count) + 1, 0.0f);
        return true;
    }

    void redraw() {
        pen = QPointF(0.0, 0.0);
        for (int i = 0; i < count; i += 5)
            pen = QPointF(time[i], smoothed[i]);
    }
};

class Session {
public:
    Session(uint64_t seed, int steps, const QLocale& locale)
        : rng_(seed), steps_(steps), model_(locale) {
        driver_ = FakeDriver::typicalBoard();
        board_ = rng_.below(20);
        if (board_ == 0) {
            // Default range BIP10VOLTS: the chart starts at +-10 V.
            driver_.aiRanges = {1, 2};
            model_.rangeCode = 1;
            model_.top = 10000.0f;
            model_.height = -20000.0f;
        } else if (board_ == 1) {
            // No analog inputs: start-up says so, and Start stays disabled; the chart keeps the
            // scale it was created with.
            driver_.config[7] = 0;
            model_.startEnabled = false;
            model_.gainItem = -1;
            model_.top = 0.0f;
            model_.height = 3915.0f;
            model_.tell(QStringLiteral("Board 0 does not have analog input channels."));
        } else if (board_ == 2) {
            // A negative channel count passes the test for channels: each reading asks for
            // channel FirstChannel + count - 1.
            driver_.config[7] = -3;
            model_.channel = -4;
        }
        // A reading the session did not script shows up as a failure the model does not expect.
        driver_.steady = {55, 0.0f};
        window_ = std::make_unique<frmPpal>(driver_, analogIO_, prompts_, [this] { return now_; });
    }

    // Empty when every step matched the model; otherwise what differed.
    QString run() {
        QGuiApplication::clipboard()->setText(model_.clipboard =
                                                  QStringLiteral("before the session"));
        static const char* const boards[] = {"default range +-10 V", "no analog inputs",
                                             "a negative channel count"};
        note(QStringLiteral("start-up, board with %1")
                 .arg(board_ < 3 ? boards[board_] : "eight inputs, default range +-5 V"));
        if (!window_->Form_Load())
            return QStringLiteral("start-up failed");
        if (board_ == 1 || board_ == 2) {
            // What discovery makes of these boards is its own business, tested with it.
            model_.rangeCode = w().RangeCode;
            if (board_ == 2) {
                model_.top = w().picGraf->scaleTop();
                model_.height = w().picGraf->scaleHeight();
            }
        }
        window_->show();
        callsSeen_ = driver_.calls.size();
        if (QString diff = compare(true); !diff.isEmpty())
            return QStringLiteral("after start-up: ") + diff;
        for (int i = 0; i < steps_ && !model_.closed; ++i) {
            step();
            if (!dragDiff_.isEmpty())
                return dragDiff_;
            if (QString diff = compare(false); !diff.isEmpty())
                return diff;
        }
        if (!model_.closed && rng_.chance(0.5)) {
            closeBox(true);
            if (QString diff = compare(false); !diff.isEmpty())
                return diff;
        }
        if (model_.closed) {
            // A timer event already queued when the window closed finds nothing to do.
            now_ += SlotNs;
            note(QStringLiteral("tick after closing"));
            w().tmrConvert_Timer();
        }
        return compare(true);
    }

    QStringList logTail(int n) const { return log_.mid(std::max<qsizetype>(0, log_.size() - n)); }

private:
    frmPpal& w() { return *window_; }
    void note(const QString& what) { log_ << QStringLiteral("%1: %2").arg(log_.size()).arg(what); }

    void step() {
        const int pick = rng_.below(100);
        if (pick < 14)
            startStop(false);
        else if (pick < 16)
            startStop(true);
        else if (pick < 52)
            tick();
        else if (pick < 60)
            copy();
        else if (pick < 64) {
            // With nothing unsaved, Salir and the close box end the session: keep that rare.
            if (model_.saved && !model_.running && !rng_.chance(0.1))
                tick();
            else if (pick < 62)
                exitNo();
            else
                closeBox(false);
        } else if (pick < 70)
            gain();
        else if (pick < 77)
            filter();
        else if (pick < 85)
            scroll();
        else
            mouse();
    }

    void startStop(bool byEnter) {
        const bool yes = rng_.chance(0.7);
        prompts_.answers = {yes};
        note(QStringLiteral("%1 (a question would be answered %2)")
                 .arg(byEnter ? "Enter" : "Start/Stop click", yes ? "Yes" : "No"));
        if (byEnter) {
            // Enter from a control that is not another button, which it would press instead
            // (that is tested with the window).
            QWidget* const elsewhere[] = {w().cmbGain, w().cmbFlt, w().scrollEjeX,
                                          w().cmdStartConvert};
            elsewhere[rng_.below(w().cmdStartConvert->isEnabled() ? 4 : 3)]->setFocus();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(&w(), &press);
        } else {
            w().cmdStartConvert->click();
        }
        prompts_.answers.clear();
        if (!model_.startEnabled)
            return;
        if (model_.running) {
            model_.stop();
            return;
        }
        if (!model_.saved) {
            model_.ask(MeasureAnyway);
            if (!yes)
                return;
        }
        model_.start();
        model_.runStartNs = now_;
    }

    FakeDriver::Reading randomReading(bool mayFail) {
        const int kind = rng_.below(1000);
        const float inf = std::numeric_limits<float>::infinity();
        if (kind < 3 && mayFail) {
            static constexpr int32_t statuses[] = {1, 7, 99, -1, 30, 2147483647, -2147483647 - 1};
            return {statuses[rng_.below(7)], float(rng_.unit())};
        }
        switch (kind) {
        case 3:
            return {0, std::numeric_limits<float>::quiet_NaN()};
        case 4:
            return {0, -std::numeric_limits<float>::quiet_NaN()};
        case 5:
            return {0, inf};
        case 6:
            return {0, -inf};
        case 7:
            return {0, 1e30f};
        case 8:
            return {0, -1e30f};
        case 9:
            return {0, std::numeric_limits<float>::max()};
        case 10:
            return {0, -0.0f};
        case 11:
            return {0, std::numeric_limits<float>::denorm_min()};
        case 12:
            return {0, -1e-40f};
        case 13:
            return {0, -0.00004f}; // -0.04 mV: rounds to zero
        case 14:
            return {0, 0.0f};
        default:
            break;
        }
        if (kind < 60) // a quiet electrode: a few millivolts either side of zero
            return {0, float((rng_.unit() - 0.5) * 0.01)};
        return {0, float((rng_.unit() - 0.5) * 12.0)};
    }

    void tick() {
        if (!model_.running) {
            now_ += rng_.between(1, 300) * Ms;
            note(QStringLiteral("tick while idle"));
            w().tmrConvert_Timer();
            return;
        }

        // Mostly on time within 45 ms; sometimes at any moment at all, or late by many slots.
        const int kind = rng_.below(1000);
        const int dueNow = model_.dueAt(now_);
        int target = dueNow + 1;
        bool longStall = false;
        QString what = QStringLiteral("tick");
        if (kind < 60) {
            target = -1;
            what = QStringLiteral("tick at any moment");
        } else if (kind < 180) {
            target = dueNow + rng_.between(2, 20);
            what = QStringLiteral("late tick");
        } else if (kind < 198) {
            target = dueNow + rng_.between(50, 1500);
            what = QStringLiteral("stall");
            // Now and then past the end of the longest run: the run falls behind at its next
            // slot, before the sample limit.
            if (kind >= 195 && model_.filterWindow <= 64) {
                target = std::max(dueNow + 1, MaxSamples + rng_.between(-3, 40));
                longStall = true;
                what = QStringLiteral("long stall");
            }
        }
        if (target < 0) {
            now_ += rng_.between(1, 250'000) * int64_t(1000) + rng_.between(1, 999);
        } else {
            const int64_t slotTime = model_.runStartNs + int64_t(target) * SlotNs;
            now_ = std::max(now_ + 1, slotTime + rng_.between(-45'000, 45'000) * int64_t(1000));
        }
        // Never exactly half-way between two slots, where "nearest" would be a tie.
        if ((now_ - model_.runStartNs) % SlotNs == SlotNs / 2)
            now_ += 1;
        const int due = std::min(model_.dueAt(now_), MaxSamples);

        std::vector<FakeDriver::Reading> scripted;
        for (int i = model_.count; i < due; ++i)
            scripted.push_back(randomReading(!longStall));
        if (longStall && !scripted.empty() && rng_.chance(0.2))
            scripted[size_t(rng_.below(int(scripted.size())))].status = 7;
        driver_.readings.assign(scripted.begin(), scripted.end());

        QString sample;
        for (size_t i = 0; i < scripted.size() && i < 4; ++i)
            sample += QStringLiteral(" %1%2").arg(
                show(scripted[i].volts), scripted[i].status
                                             ? QStringLiteral("/status %1").arg(scripted[i].status)
                                             : QString());
        if (scripted.size() > 4)
            sample += QStringLiteral(" ...");
        note(QStringLiteral("%1 at %2 ms into the run, readings V:%3")
                 .arg(what)
                 .arg(double(now_ - model_.runStartNs) / Ms, 0, 'f', 3)
                 .arg(sample));

        // The tick, and the catch-up steps it queues, one per turn of the event loop.
        w().tmrConvert_Timer();
        while (w().tmrCatchUp->isActive() || w().tmrMessages->isActive())
            QCoreApplication::processEvents();

        const int slotsDue = model_.dueAt(now_);
        size_t used = 0;
        while (model_.running && model_.count < slotsDue) {
            if (model_.count >= MaxSamples) {
                model_.reachLimit();
                break;
            }
            if (model_.tooLate(now_)) {
                model_.fallBehind();
                break;
            }
            const FakeDriver::Reading r =
                used < scripted.size() ? scripted[used] : FakeDriver::Reading{55, 0.0f};
            ++used;
            if (!model_.take(r))
                break;
        }
        leftover_ = scripted.size() - std::min(used, scripted.size());
    }

    void copy() {
        note(QStringLiteral("Copiar"));
        w().cmdCopy->click();
        if (!model_.running && model_.exists) {
            model_.clipboard = model_.exportText();
            model_.saved = true;
        }
        checkClipboard_ = true;
    }

    void exitNo() {
        note(QStringLiteral("Salir, a question answered No"));
        prompts_.answers = {false};
        w().cmdEnd->click();
        prompts_.answers.clear();
        if (model_.running)
            return; // disabled during a run
        if (model_.saved)
            model_.closed = true;
        else
            model_.ask(ExitAnyway);
    }

    void closeBox(bool yes) {
        note(QStringLiteral("close box, a question answered %1").arg(yes ? "Yes" : "No"));
        prompts_.answers = {yes};
        w().close();
        prompts_.answers.clear();
        if (!model_.saved)
            model_.ask(ExitAnyway);
        if (model_.saved || yes) {
            model_.closed = true;
            model_.running = false;
        }
    }

    void gain() {
        const int item = rng_.below(10);
        note(QStringLiteral("gain item %1").arg(item));
        w().cmbGain->setCurrentIndex(item);
        model_.gainItem = item;
    }

    void filter() {
        const int item = rng_.below(11);
        note(QStringLiteral("filter item %1").arg(item));
        w().cmbFlt->setCurrentIndex(item);
        model_.filterItem = item;
        model_.filterWindow = item == 0 ? 0 : 1 << (item + 3);
    }

    void scroll() {
        QScrollBar* bar = w().scrollEjeX;
        int value = model_.scroll;
        const int kind = rng_.below(7);
        if (kind == 6) {
            // Dragging the thumb redraws nothing until it is let go.
            const int to = rng_.between(0, model_.scrollMax);
            note(QStringLiteral("drag the thumb to %1").arg(to));
            bar->setSliderDown(true);
            bar->setSliderPosition(to);
            if (const QString diff = compare(false); !diff.isEmpty())
                dragDiff_ = QStringLiteral("while dragging: ") + diff;
            bar->setSliderDown(false);
            value = to;
        } else if (kind == 0) {
            note(QStringLiteral("scroll arrow right"));
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            value = std::min(value + model_.scrollShare(100), model_.scrollMax);
        } else if (kind == 1) {
            note(QStringLiteral("scroll page left"));
            bar->triggerAction(QAbstractSlider::SliderPageStepSub);
            value = std::max(value - model_.scrollShare(3000), 0);
        } else {
            const int kinds = rng_.below(4);
            value = kinds == 0   ? 0
                    : kinds == 1 ? model_.scrollMax
                                 : rng_.between(0, model_.scrollMax);
            note(QStringLiteral("scroll to %1").arg(value));
            bar->setValue(value);
        }
        if (value != model_.scroll) {
            model_.scroll = value;
            model_.fitScroll();
            model_.redraw();
        }
    }

    void mouse() {
        PlotCanvas* canvas = w().picGraf;
        if (rng_.chance(0.5)) {
            const QPointF at(rng_.unit() * 4e6 - 1e5, (rng_.unit() - 0.5) * 2e4);
            note(QStringLiteral("pointer over the chart at %1, %2 (plot units)")
                     .arg(at.x())
                     .arg(at.y()));
            emit canvas->plotMouseMoved(at);
            model_.readout = model_.readoutText(at.x(), at.y());
            return;
        }
        const QPointF pos(rng_.unit() * canvas->width(), rng_.unit() * canvas->height());
        const Qt::MouseButtons buttons = rng_.chance(0.3) ? Qt::LeftButton : Qt::NoButton;
        note(QStringLiteral("mouse move to pixel %1, %2").arg(pos.x()).arg(pos.y()));
        QMouseEvent move(QEvent::MouseMove, pos, canvas->mapToGlobal(pos), Qt::NoButton, buttons,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &move);
        // The pointer in plot units, from the view's own edges.
        const QRect area = canvas->contentsRect();
        const QPointF px = pos - QPointF(area.topLeft());
        const double x = double(float(model_.scroll)) + px.x() / area.width() * 600000.0;
        const double y = double(model_.top) + px.y() / area.height() * double(model_.height);
        model_.readout = model_.readoutText(x, y);
    }

    // The window against the model; `full` also compares every column and the clipboard.
    QString compare(bool full) {
        frmPpal& win = w();
        const Model& m = model_;
        QStringList diffs;
        auto expect = [&](bool ok, const QString& what) {
            if (!ok)
                diffs << what;
        };

        expect(win.isVisible() == !m.closed,
               QStringLiteral("window %1 (expected %2)")
                   .arg(win.isVisible() ? "open" : "closed", m.closed ? "closed" : "open"));
        expect(win.isRunning() == m.running && win.tmrConvert->isActive() == m.running,
               QStringLiteral("running %1, expected %2").arg(win.isRunning()).arg(m.running));
        if (!m.closed) {
            expect(win.cmdStartConvert->text() == (m.running ? "Stop" : "Start"),
                   QStringLiteral("Start caption \"%1\"").arg(win.cmdStartConvert->text()));
            expect(win.cmdStartConvert->isEnabled() == m.startEnabled,
                   QStringLiteral("Start enabled %1").arg(win.cmdStartConvert->isEnabled()));
            expect(win.cmdCopy->isEnabled() == !m.running,
                   QStringLiteral("Copiar enabled %1").arg(win.cmdCopy->isEnabled()));
            expect(win.cmdEnd->isEnabled() == !m.running,
                   QStringLiteral("Salir enabled %1").arg(win.cmdEnd->isEnabled()));
        }
        expect(win.DataSaved == m.saved,
               QStringLiteral("DataSaved %1, expected %2").arg(win.DataSaved).arg(m.saved));
        expect(win.SampleCount == float(m.count),
               QStringLiteral("SampleCount %1, expected %2").arg(win.SampleCount).arg(m.count));
        expect(int(win.FilterWindow) == m.filterWindow,
               QStringLiteral("FilterWindow %1, expected %2")
                   .arg(win.FilterWindow)
                   .arg(m.filterWindow));
        expect(win.RangeCode == m.rangeCode,
               QStringLiteral("RangeCode %1, expected %2").arg(win.RangeCode).arg(m.rangeCode));
        expect(win.cmbGain->currentIndex() == m.gainItem &&
                   win.cmbFlt->currentIndex() == m.filterItem,
               QStringLiteral("gain/filter items %1/%2")
                   .arg(win.cmbGain->currentIndex())
                   .arg(win.cmbFlt->currentIndex()));
        if (m.driverStatus)
            expect(win.DriverStatus == *m.driverStatus,
                   QStringLiteral("DriverStatus %1, expected %2")
                       .arg(win.DriverStatus)
                       .arg(*m.driverStatus));

        // The table: SampleCount + 1 columns, the last one zero.
        const SampleTable& s = win.Samples;
        expect(s.exists() == m.exists, QStringLiteral("table exists %1").arg(s.exists()));
        if (s.exists() && m.exists) {
            const int columns = s.columnCount();
            const int wanted = int(m.time.size());
            expect(columns == wanted,
                   QStringLiteral("table has %1 columns, expected %2").arg(columns).arg(wanted));
            const int from = full ? 0 : std::min(checkedColumns_, m.count);
            for (int c = from; c < wanted && c < columns && diffs.size() < 8; ++c) {
                const float want[3] = {m.reading[c], m.time[c], m.smoothed[c]};
                for (int row = 0; row < 3; ++row)
                    expect(sameFloat(s.at(row, c), want[row]),
                           QStringLiteral("Samples(%1, %2) = %3, expected %4")
                               .arg(row)
                               .arg(c)
                               .arg(show(s.at(row, c)), show(want[row])));
            }
            checkedColumns_ = m.count;
        }

        // The chart's scale and pen.
        const PlotCanvas& canvas = *win.picGraf;
        expect(canvas.scaleTop() == m.top && canvas.scaleHeight() == m.height,
               QStringLiteral("scale top %1 height %2, expected %3 %4")
                   .arg(canvas.scaleTop())
                   .arg(canvas.scaleHeight())
                   .arg(m.top)
                   .arg(m.height));
        expect(win.scrollEjeX->value() == m.scroll && canvas.scaleLeft() == float(m.scroll),
               QStringLiteral("scroll %1 left edge %2, expected %3")
                   .arg(win.scrollEjeX->value())
                   .arg(canvas.scaleLeft())
                   .arg(m.scroll));
        const QScrollBar& bar = *win.scrollEjeX;
        expect(bar.maximum() == m.scrollMax && bar.singleStep() == m.scrollShare(100) &&
                   bar.pageStep() == m.scrollShare(3000),
               QStringLiteral("scroll bar to %1 by %2 and %3, expected %4 by %5 and %6")
                   .arg(bar.maximum())
                   .arg(bar.singleStep())
                   .arg(bar.pageStep())
                   .arg(m.scrollMax)
                   .arg(m.scrollShare(100))
                   .arg(m.scrollShare(3000)));
        expect(canvas.scaleWidth() == 600000.0f,
               QStringLiteral("width %1").arg(canvas.scaleWidth()));
        const QPointF pen = canvas.penPosition();
        expect(sameDouble(pen.x(), m.pen.x()) && sameDouble(pen.y(), m.pen.y()),
               QStringLiteral("pen at %1, %2, expected %3, %4")
                   .arg(pen.x())
                   .arg(pen.y())
                   .arg(m.pen.x())
                   .arg(m.pen.y()));
        // A text too wide for the box is cut there and whole in the tooltip.
        const QLabel& readout = *win.lblShowData;
        const QString shown = readout.toolTip().isEmpty() ? readout.text() : readout.toolTip();
        expect(shown == m.readout &&
                   (readout.toolTip().isEmpty() || readout.text().endsWith(QChar(0x2026)) ||
                    readout.text() == m.readout),
               QStringLiteral("read-out \"%1\", expected \"%2\"").arg(readout.text(), m.readout));

        // What the user was asked and told.
        expect(prompts_.questions.size() == m.questions.size(),
               QStringLiteral("%1 questions asked, expected %2: %3")
                   .arg(prompts_.questions.size())
                   .arg(m.questions.size())
                   .arg(prompts_.questions.join(QStringLiteral(" | "))));
        for (qsizetype i = 0; i < std::min(prompts_.questions.size(), m.questions.size()); ++i) {
            const QString& asked = prompts_.questions[i];
            const bool ok = asked == UnsavedNote + QLatin1Char('\r') + m.questions[i] ||
                            asked == UnsavedNote + QLatin1Char('\n') + m.questions[i];
            expect(ok,
                   QStringLiteral("question \"%1\", expected \"%2\"").arg(asked, m.questions[i]));
        }
        expect(prompts_.messages == m.messages,
               QStringLiteral("messages [%1], expected [%2]")
                   .arg(prompts_.messages.join(QStringLiteral(" | ")),
                        m.messages.join(QStringLiteral(" | "))));

        // The board: only readings, each on board 0, channel 0, the run's range, no options.
        int reads = 0;
        for (; callsSeen_ < driver_.calls.size(); ++callsSeen_) {
            const FakeDriver::Call& call = driver_.calls[callsSeen_];
            ++reads;
            expect(
                call.name == "dqVIn" && call.args.size() == 5 && call.args[0] == 0 &&
                    call.args[1] == m.channel && call.args[2] == m.rangeCode && call.args[4] == 0,
                QStringLiteral("unexpected driver call %1").arg(QString::fromStdString(call.name)));
        }
        readsSeen_ += reads;
        expect(readsSeen_ == m.reads,
               QStringLiteral("%1 readings taken, expected %2").arg(readsSeen_).arg(m.reads));
        expect(driver_.readings.size() == leftover_,
               QStringLiteral("%1 scripted readings left, expected %2")
                   .arg(driver_.readings.size())
                   .arg(leftover_));
        driver_.readings.clear();
        leftover_ = 0;

        if (full || checkClipboard_) {
            const QString text = QGuiApplication::clipboard()->text();
            if (text != m.clipboard) {
                const QStringList got = text.split(QLatin1Char('\r'));
                const QStringList want = m.clipboard.split(QLatin1Char('\r'));
                qsizetype line = 0;
                while (line < got.size() && line < want.size() && got[line] == want[line])
                    ++line;
                diffs << QStringLiteral("clipboard differs from line %1: \"%2\", expected \"%3\"")
                             .arg(line)
                             .arg(line < got.size() ? got[line] : QStringLiteral("(end)"),
                                  line < want.size() ? want[line] : QStringLiteral("(end)"));
            }
            checkClipboard_ = false;
        }
        return diffs.join(QStringLiteral("; "));
    }

    Rng rng_;
    int steps_;
    Model model_;
    FakeDriver driver_;
    AnalogIO analogIO_{driver_};
    ScriptedPrompts prompts_;
    int64_t now_ = 1'000'000'000;
    std::unique_ptr<frmPpal> window_;
    QStringList log_;
    size_t callsSeen_ = 0;
    int readsSeen_ = 0;
    size_t leftover_ = 0;
    int checkedColumns_ = 0;
    bool checkClipboard_ = false;
    int board_ = 0;
    QString dragDiff_;
};

} // namespace

class tst_RandomSessions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void sessions_data();
    void sessions();
};

void tst_RandomSessions::initTestCase() {
    // Closing the window at the end of a session must not end the test program.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void tst_RandomSessions::cleanupTestCase() {
    QLocale::setDefault(QLocale::c());
}

void tst_RandomSessions::sessions_data() {
    QTest::addColumn<quint64>("seed");
    if (const auto seed = envSeed()) {
        QTest::addRow("seed %llu", static_cast<unsigned long long>(*seed)) << quint64(*seed);
        return;
    }
    uint64_t seed = DefaultSeed;
    for (int row = 0; row < 3; ++row, seed = mix(seed))
        QTest::addRow("seed %llu", static_cast<unsigned long long>(seed)) << quint64(seed);
}

void tst_RandomSessions::sessions() {
    QFETCH(quint64, seed);
    const int sessions = envInt("LP_RANDOM_SESSIONS", DefaultSessionsPerSeed);
    const int steps = envInt("LP_RANDOM_STEPS", DefaultSteps);
    // The user's locale decides the decimal separator; grouping must never show.
    const QLocale locales[] = {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                               QLocale(QLocale::Spanish, QLocale::Spain)};
    for (int i = 0; i < sessions; ++i) {
        const uint64_t sessionSeed = seed + uint64_t(i);
        const QLocale& locale = locales[mix(sessionSeed) % 3];
        QLocale::setDefault(locale);
        Session session(sessionSeed, steps, locale);
        const QString diff = session.run();
        if (!diff.isEmpty()) {
            const QString report =
                QStringLiteral("session seed %1 (locale %2): %3\nreplay with LP_RANDOM_SEED=%1 "
                               "LP_RANDOM_SESSIONS=1\nlast steps:\n  %4")
                    .arg(sessionSeed)
                    .arg(locale.name(), diff, session.logTail(40).join(QStringLiteral("\n  ")));
            QFAIL(qPrintable(report));
        }
    }
}

QTEST_MAIN(tst_RandomSessions)
#include "tst_RandomSessions.moc"
