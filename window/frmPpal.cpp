// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/frmPpal.h"

#include "window/ClipboardText.h"
#include "window/NumberFormat.h"
#include "window/PlotCanvas.h"
#include "window/RunScrollBar.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

// The layout is given in twips; at 96 dpi a logical pixel is 15 twips, and Qt scales
// logical pixels on high-DPI screens.
QRect twips(int left, int top, int width, int height) {
    auto px = [](int t) { return static_cast<int>(std::lround(t / 15.0)); };
    return QRect(px(left), px(top), px(width), px(height));
}

const QColor BaselineGrey(192, 192, 192);

// The read-out's text is never set smaller than this share of the window's font.
constexpr qreal SmallestReadout = 0.7;

QString unsavedQuestion(const QString& question) {
    return QStringLiteral("Existen datos sin salvar.\n") + question;
}

// A run that cannot keep to its schedule stops with this.
QString behindMessage(int intervalMs) {
    return QStringLiteral("El conversor no alcanza a leer cada %1 ms. La medición se detuvo.")
        .arg(intervalMs);
}

// A reading asked on schedule that the library has not answered by the catch-up bound: the
// library is stuck inside it, which is not a board too slow for the interval.
QString notAnsweredMessage() {
    return QStringLiteral("La biblioteca del conversor no respondió a la lectura en %1 s.")
        .arg(QLocale::c().toString(double(RunClock::CatchUpBoundNs) / 1e9));
}

QString copiedRunLostQuestion() {
    return QStringLiteral("Los datos copiados se perderán al cerrar el programa.\n"
                          "¿Desea salir de todas formas?");
}

// The time (ms) of the run's last sample, 0 before its first.
int runReach(const SampleTable& samples, float sampleCount) {
    const int last = static_cast<int>(sampleCount) - 1;
    return last >= 0 && samples.hasColumn(last)
               ? static_cast<int>(samples.at(SampleTable::Time, last))
               : 0;
}

} // namespace

frmPpal::frmPpal(DriverApi& driver, AnalogIO& analogIO, UserPrompts& prompts, RunClock::Now now,
                 ClipboardHandOver::Desktop& desktop, QWidget* parent)
    : QWidget(parent), driver_(driver), analogIO_(analogIO), prompts_(prompts),
      clock_(std::move(now)), clipboard_(desktop) {
    buildLayout();
}

frmPpal::~frmPpal() {
    if (std::exchange(awaiting_, false))
        driver_.dropVIn();
}

void frmPpal::buildLayout() {
    setWindowTitle(QStringLiteral("Lectura de Potenciales"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(twips(0, 0, 6390, 5550).size());
    // The controls are placed from the left and the chart's time runs left to right, so the
    // scroll bar must too: a right-to-left desktop language would mirror it against the chart.
    // Message boxes keep the desktop's direction.
    setLayoutDirection(Qt::LeftToRight);

    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("DejaVu Sans Condensed")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    font.setBold(true);
    setFont(font);

    picGraf = new PlotCanvas(this);
    picGraf->setGeometry(twips(0, 0, 6375, 3975));
    picGraf->setMouseTracking(true);

    scrollEjeX = new RunScrollBar(Qt::Horizontal, this);
    scrollEjeX->setGeometry(twips(0, 3960, 6375, 255));
    fitScrollBar(0);
    // A drag redraws once, when the thumb is released.
    scrollEjeX->setTracking(false);
    // In the tab order, so the arrow keys can move along the run. A scroll bar's controls are
    // inverted so that the wheel scrolls the usual way, and Qt then turns its Left and Right
    // keys round as well: here they move the view as the scroll bar's own arrows do, Right
    // towards the later times.
    scrollEjeX->setFocusPolicy(Qt::StrongFocus);
    for (const auto& [key, action] :
         {std::pair{Qt::Key_Right, QAbstractSlider::SliderSingleStepAdd},
          std::pair{Qt::Key_Left, QAbstractSlider::SliderSingleStepSub}}) {
        auto* step = new QShortcut(QKeySequence(key), scrollEjeX);
        step->setContext(Qt::WidgetShortcut);
        step->setAutoRepeat(true);
        connect(step, &QShortcut::activated, scrollEjeX,
                [this, action = action] { scrollEjeX->triggerAction(action); });
    }

    cmdStartConvert = new QPushButton(QStringLiteral("Start"), this);
    cmdStartConvert->setGeometry(twips(0, 4260, 1500, 1275));
    cmdStartConvert->setDefault(true);

    cmdCopy = new QPushButton(QStringLiteral("Copiar"), this);
    cmdCopy->setGeometry(twips(1560, 4260, 1500, 555));

    cmdEnd = new QPushButton(QStringLiteral("Salir"), this);
    cmdEnd->setGeometry(twips(1560, 4975, 1500, 555));

    lblShowData = new QLabel(this);
    lblShowData->setGeometry(twips(4200, 4260, 2175, 435));
    lblShowData->setFrameStyle(QFrame::Box | QFrame::Plain);
    lblShowData->setAlignment(Qt::AlignCenter);

    lblGain = new QLabel(QStringLiteral("Ganancia (FE):"), this);
    lblGain->setGeometry(twips(3240, 4800, 1335, 255));
    lblGain->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    cmbGain = new QComboBox(this);
    cmbGain->setGeometry(twips(4680, 4770, 1695, 315));
    // Item data are driver range codes; the last four share code 4 and differ only in the
    // chart's vertical scale.
    const std::pair<const char*, int> gains[] = {
        {"5V", 0}, {"4V", 16},  {"2.5V", 2}, {"2V", 14},  {"1.25V", 3},
        {"1V", 4}, {"0.5V", 4}, {"0.2V", 4}, {"0.1V", 4}, {"0.05V", 4}};
    for (const auto& [text, code] : gains)
        cmbGain->addItem(QString::fromLatin1(text), code);
    cmbGain->setCurrentIndex(-1);

    lblFilter = new QLabel(QStringLiteral("Filtro:"), this);
    lblFilter->setGeometry(twips(3360, 5160, 1215, 255));
    lblFilter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    cmbFlt = new QComboBox(this);
    cmbFlt->setGeometry(twips(4680, 5130, 1695, 315));
    for (int i = 0; i <= 10; ++i)
        cmbFlt->addItem(QString::number(i), i);
    cmbFlt->setCurrentIndex(-1);

    // A precise timer keeps an absolute schedule; the run clock makes up for late or dropped
    // ticks.
    tmrConvert = new QTimer(this);
    tmrConvert->setTimerType(Qt::PreciseTimer);
    tmrConvert->setInterval(100);
    tmrCatchUp = new QTimer(this);
    tmrCatchUp->setSingleShot(true);
    tmrCatchUp->setInterval(0);
    tmrMessages = new QTimer(this);
    tmrMessages->setSingleShot(true);
    tmrMessages->setInterval(0);
    tmrAnswerDue = new QTimer(this);
    tmrAnswerDue->setSingleShot(true);
    tmrAnswerDue->setTimerType(Qt::PreciseTimer);

    // A screen reader says each list with its label (on Linux a list's own name is its shown
    // item, and the label reaches it as the list's label), and the chart by what it is.
    lblGain->setBuddy(cmbGain);
    lblFilter->setBuddy(cmbFlt);
    picGraf->setAccessibleName(QStringLiteral("Gráfico"));

    setTabOrder(cmdStartConvert, cmdEnd);
    setTabOrder(cmdEnd, cmbGain);
    setTabOrder(cmbGain, cmdCopy);
    setTabOrder(cmdCopy, scrollEjeX);
    setTabOrder(scrollEjeX, cmbFlt);
    cmdStartConvert->setFocus();

    connect(cmdStartConvert, &QPushButton::clicked, this, &frmPpal::cmdStartConvert_Click);
    connect(cmdCopy, &QPushButton::clicked, this, &frmPpal::cmdCopy_Click);
    connect(cmdEnd, &QPushButton::clicked, this, &frmPpal::cmdEnd_Click);
    connect(cmbFlt, &QComboBox::currentIndexChanged, this, &frmPpal::cmbFlt_Click);
    connect(scrollEjeX, &QScrollBar::valueChanged, this, &frmPpal::scrollEjeX_Change);
    connect(tmrConvert, &QTimer::timeout, this, &frmPpal::tmrConvert_Timer);
    connect(tmrCatchUp, &QTimer::timeout, this, &frmPpal::tmrConvert_Timer);
    connect(tmrMessages, &QTimer::timeout, this, &frmPpal::showWaitingMessages);
    connect(tmrAnswerDue, &QTimer::timeout, this, &frmPpal::answerOverdue);
    connect(picGraf, &PlotCanvas::plotMouseMoved, this,
            [this](QPointF at) { showReadout(at.x(), at.y()); });
}

bool frmPpal::Form_Load() {
    float revision = 6.2f;
    DriverStatus = driver_.dqDeclareRevision(revision);
    DriverStatus = driver_.dqErrHandling(3, 0);
    const auto libraryFailed = [this] {
        // The library crashed or hung in a start-up call: the program cannot go on without it.
        if (driver_.failure().isEmpty())
            return false;
        tell(driver_.failure() + QStringLiteral(" El programa termina."),
             UserPrompts::Icon::Warning);
        return true;
    };
    if (libraryFailed())
        return false;
    if (DriverStatus != 0) {
        // The program says why it ends, whatever the driver said (its words go under), so that
        // it never ends without a word of its own (started from the desktop menu, stderr goes
        // nowhere).
        tell(QStringLiteral("El conversor rechazó dqErrHandling(3, 0) (código %1). El "
                            "programa termina.")
                 .arg(DriverStatus),
             UserPrompts::Icon::Warning);
        return false;
    }
    analogIO_.SetDriverErrorDefaults(3, 0);

    int32_t trigger = 0;
    ChannelCount =
        analogIO_.DiscoverAnalogChannels(0, 1, Resolution, RangeCode, FirstChannel, trigger);
    if (libraryFailed())
        return false;
    if (ChannelCount != 0) {
        LastChannel = int64_t(FirstChannel) + ChannelCount - 1;
        cmbGain->setCurrentIndex(0);
        // Scaled for the discovered default range, whatever gain item is shown.
        picGraf->setScaleHeight(-(AnalogIO::RangeSpan(RangeCode) * 1000.0f));
        picGraf->setScaleTop(-picGraf->scaleHeight() / 2.0f);
    } else {
        // With whatever board fault the driver held back while discovery had it silenced.
        tell(QStringLiteral("Board 0 does not have analog input channels."),
             UserPrompts::Icon::None);
        cmdStartConvert->setEnabled(false);
    }
    tellDriverReports();
    SampleInterval = 100;
    cmbFlt->setCurrentIndex(3);
    DataSaved = true;
    return true;
}

bool frmPpal::isRunning() const {
    return tmrConvert->isActive();
}

void frmPpal::cmbFlt_Click() {
    const int index = cmbFlt->currentIndex();
    if (index < 0)
        return;
    FilterWindow =
        index == 0 ? int16_t(0) : static_cast<int16_t>(1 << (cmbFlt->itemData(index).toInt() + 3));
}

void frmPpal::cmdStartConvert_Click() {
    if (isRunning())
        stopRun();
    // The run stopped itself and its box is about to open: a click that comes before the box
    // is the Stop its caption still said, not a Start behind the box.
    else if (!tmrMessages->isActive())
        startRun();
}

void frmPpal::startRun() {
    if (!mayDiscard(QStringLiteral("¿Desea medir de todas formas?")))
        return;
    RangeCode = cmbGain->currentData().toInt();
    picGraf->cls();
    scaleForGain(cmbGain->currentIndex());
    SampleCount = 0.0f;
    drawBaselineAndResetPen();
    Samples.reset();
    fitScrollBar(0);
    cmdStartConvert->setText(QStringLiteral("Stop"));
    cmdCopy->setEnabled(false);
    cmdEnd->setEnabled(false);
    ++run_;
    toldThisRun_.clear();
    tmrConvert->setInterval(SampleInterval);
    clock_.start(SampleInterval);
    tmrConvert->start();
    DataSaved = false;
}

void frmPpal::stopRun() {
    // How often the driver said again what was shown once, for a terminal.
    for (auto told = toldThisRun_.cbegin(); told != toldThisRun_.cend(); ++told)
        if (told.value() > 0)
            std::fprintf(stderr, "lectura-potenciales: el conversor repitió %d veces: %s\n",
                         told.value(), told.key().toLocal8Bit().constData());
    toldThisRun_.clear();
    tmrConvert->stop();
    tmrCatchUp->stop();
    tmrAnswerDue->stop();
    // Stop answers at once, even while the library is inside the reading: its late answer is
    // dropped.
    if (std::exchange(awaiting_, false))
        driver_.dropVIn();
    fitScrollBar(runReach(Samples, SampleCount));
    cmdStartConvert->setText(QStringLiteral("Start"));
    cmdCopy->setEnabled(true);
    cmdEnd->setEnabled(true);
}

void frmPpal::tmrConvert_Timer() {
    const bool wasInTick = std::exchange(inTick_, true);
    takeNextSlot();
    // A burst of catch-up readings says what the driver reported once, at its end.
    if (!tmrCatchUp->isActive())
        tellDriverReports();
    inTick_ = wasInTick;
}

void frmPpal::takeNextSlot() {
    // A catch-up step queued before Stop was handled takes nothing, and while a reading is
    // on its way the slots that come due wait for its answer.
    if (!isRunning() || awaiting_)
        return;
    // Column n belongs to slot n of the run's schedule: readings whose slots passed without
    // a tick (a stalled event loop drops timer events, a slow board delays them) are taken in
    // their own columns, one per turn of the event loop.
    const int64_t next = static_cast<int64_t>(SampleCount);
    if (next >= clock_.dueCount())
        return;
    if (next >= SampleTable::MaxSamples) {
        stopRunBecause(QStringLiteral("Se alcanzó el máximo de %1 muestras. La medición se detuvo.")
                           .arg(SampleTable::MaxSamples),
                       UserPrompts::Icon::Information);
        return;
    }
    // A slot too late to be read truthfully: the run stops rather than stamp a reading with a
    // time it was not taken at.
    if (clock_.isBeyondCatchUp(next)) {
        stopRunBecause(behindMessage(SampleInterval), UserPrompts::Icon::Warning);
        return;
    }
    askReading();
}

void frmPpal::askReading() {
    // The driver's channel is 32 bits: a LastChannel below its range asks for the lowest one,
    // still the negative channel a negative count means.
    const int32_t channel = LastChannel < 0 ? static_cast<int32_t>(std::max<int64_t>(
                                                  LastChannel, std::numeric_limits<int32_t>::min()))
                                            : 0;
    const int64_t column = static_cast<int64_t>(SampleCount);
    awaiting_ = true;
    askedOnSchedule_ = clock_.lateness(column) < int64_t(SampleInterval) * 1'000'000;
    driver_.askVIn(0, channel, RangeCode, 0,
                   [this, run = run_, column](const DriverApi::VInAnswer& answer) {
                       readingAnswered(run, column, answer);
                   });
    // Not answered at once: the answer may come until the slot is a catch-up bound late.
    if (awaiting_ && static_cast<int64_t>(SampleCount) == column) {
        const int64_t leftNs = RunClock::CatchUpBoundNs - clock_.lateness(column);
        tmrAnswerDue->start(static_cast<int>(std::max<int64_t>(leftNs, 0) / 1'000'000));
    }
}

void frmPpal::readingAnswered(quint64 run, int64_t column, const DriverApi::VInAnswer& answer) {
    // Only the reading the window waits for, in the run and the column it was asked for.
    if (!awaiting_ || run != run_ || column != static_cast<int64_t>(SampleCount))
        return;
    awaiting_ = false;
    tmrAnswerDue->stop();
    // Answered from the event loop, the boxes of what it met open once this has returned, as
    // a tick's do.
    const bool wasInTick = std::exchange(inTick_, true);
    if (!answer.lost.isEmpty()) {
        stopRunBecause(answer.lost + QStringLiteral(" La medición se detuvo; las muestras "
                                                    "tomadas se conservan."),
                       UserPrompts::Icon::Warning);
    } else if (storeReading(answer.status, answer.volts) && isRunning() &&
               static_cast<int64_t>(SampleCount) < clock_.dueCount()) {
        tmrCatchUp->start();
    }
    if (!wasInTick && !tmrCatchUp->isActive())
        tellDriverReports();
    inTick_ = wasInTick;
}

void frmPpal::answerOverdue() {
    if (!awaiting_ || !isRunning())
        return;
    // One asked behind the schedule is late because the readings before it were slow.
    stopRunBecause(askedOnSchedule_ ? notAnsweredMessage() : behindMessage(SampleInterval),
                   UserPrompts::Icon::Warning);
}

void frmPpal::stopRunBecause(const QString& message, UserPrompts::Icon icon,
                             const QString& detail) {
    stopRun();
    tell(message, icon, detail);
}

bool frmPpal::storeReading(int32_t status, float volts) {
    DriverStatus = status;
    const auto readFailure = [this] {
        return QStringLiteral("Error de lectura del conversor (código %1). La medición se detuvo.")
            .arg(DriverStatus);
    };
    if (DriverStatus != 0) {
        // The samples taken so far stay for Copy; the failed reading is not stored.
        stopRunBecause(readFailure(), UserPrompts::Icon::Warning);
        return false;
    }
    // In double, and checked against the float it is stored in: where a float expression is
    // evaluated wider (a 32-bit x87 build), the product would not overflow to inf by itself.
    const double wideMillivolts = double(volts) * 1000.0;
    // Neither is stored: it would spoil every average over it and reach the clipboard as text
    // a spreadsheet cannot take for a number.
    if (!std::isfinite(wideMillivolts)) {
        stopRunBecause(
            readFailure(), UserPrompts::Icon::Warning,
            QStringLiteral("El conversor entregó una lectura que no es un número: %1 mV.")
                .arg(wideMillivolts));
        return false;
    }
    if (std::abs(wideMillivolts) > double(std::numeric_limits<float>::max())) {
        // A number, read without fault: too large for the table, with no status to tell.
        stopRunBecause(QStringLiteral("El conversor entregó una lectura demasiado grande para la "
                                      "tabla: %1 mV. La medición se detuvo.")
                           .arg(wideMillivolts),
                       UserPrompts::Icon::Warning);
        return false;
    }
    const float millivolts = static_cast<float>(wideMillivolts);

    const int n = static_cast<int>(SampleCount);
    Samples.set(SampleTable::Time, n, static_cast<float>(SampleInterval) * SampleCount);
    Samples.set(SampleTable::Reading, n, millivolts);
    Samples.set(SampleTable::Smoothed, n,
                Promedia(static_cast<int16_t>(std::lround(SampleCount - FilterWindow)),
                         static_cast<int16_t>(std::lround(SampleCount))));
    const float time = Samples.at(SampleTable::Time, n);
    const float smoothed = Samples.at(SampleTable::Smoothed, n);
    showReadout(time, smoothed);
    picGraf->lineTo(QPointF(time, smoothed));
    fitScrollBar(static_cast<int>(time));
    SampleCount += 1.0f;
    // The table always ends with the zero column of the next sample.
    Samples.growTo(n + 1);
    return true;
}

float frmPpal::Promedia(int16_t inicio, int16_t final) const {
    return Samples.average(inicio, final);
}

void frmPpal::scaleForGain(int gainIndex) {
    // The last four items share one range code; only the chart's scale tells them apart.
    static constexpr float FixedHeights[] = {-1000.0f, -400.0f, -200.0f, -100.0f};
    const float height = gainIndex >= 6 && gainIndex <= 9
                             ? FixedHeights[gainIndex - 6]
                             : -(AnalogIO::RangeSpan(RangeCode) * 1000.0f);
    picGraf->setScaleHeight(height);
    picGraf->setScaleTop(-picGraf->scaleHeight() / 2.0f);
}

void frmPpal::drawBaselineAndResetPen() {
    picGraf->drawBaseline(BaselineGrey);
    picGraf->pset(QPointF(0.0, 0.0), picGraf->foreColor());
}

void frmPpal::fitScrollBar(int reach) {
    // The track spans the recorded run, so that no part of it leads to an empty view, and an
    // arrow or page click moves the view by the same share of the track at every length. Only
    // its end moves: the view stays where the user put it (at Start too), and the track reaches
    // beyond the run only as far as the view stands.
    const int maximum = std::max({ScrollShortest, reach, scrollEjeX->value()});
    const auto share = [maximum](int step) {
        return static_cast<int>((int64_t(step) * maximum + ScrollShortest / 2) / ScrollShortest);
    };
    scrollEjeX->setRange(0, maximum);
    scrollEjeX->setSingleStep(share(ScrollSingleStep));
    scrollEjeX->setPageStep(share(ScrollPageStep));
}

void frmPpal::scrollEjeX_Change() {
    // Scrolled back, the track narrows to the run again: it never leads beyond it.
    fitScrollBar(runReach(Samples, SampleCount));
    picGraf->setScaleLeft(static_cast<float>(scrollEjeX->value()));
    picGraf->cls();
    drawBaselineAndResetPen();
    if (!Samples.exists())
        return;
    // Every fifth sample is enough for an overview of the whole run.
    const int bound = static_cast<int16_t>(std::lround(SampleCount - 1.0f));
    for (int i = 0; i <= bound && Samples.hasColumn(i); i += 5)
        picGraf->lineTo(
            QPointF(Samples.at(SampleTable::Time, i), Samples.at(SampleTable::Smoothed, i)));
}

void frmPpal::showReadout(double ms, double mV) {
    const QString text = NumberFormat::readout(ms, mV);
    // Text too wide for the box (a reading far outside any range) is first set smaller, then
    // cut at its end; the whole of it stays in the tooltip. Readings of every range fit as
    // they are.
    const qreal room = lblShowData->contentsRect().width() - 2 * lblShowData->margin() - 2;
    QFont shown = font();
    QFontMetricsF metrics(shown);
    while (metrics.horizontalAdvance(text) > room &&
           shown.pointSizeF() > font().pointSizeF() * SmallestReadout) {
        shown.setPointSizeF(shown.pointSizeF() - 0.25);
        metrics = QFontMetricsF(shown);
    }
    if (lblShowData->font() != shown)
        lblShowData->setFont(shown);
    const bool cut = metrics.horizontalAdvance(text) > room;
    lblShowData->setText(cut ? metrics.elidedText(text, Qt::ElideRight, room) : text);
    lblShowData->setToolTip(cut || shown != font() ? text : QString());
}

void frmPpal::cmdCopy_Click() {
    // Before any run there is nothing to copy: the clipboard keeps what it had.
    if (!Samples.exists())
        return;
    clipboard_.put(ClipboardText::build(Samples));
    DataSaved = true;
}

void frmPpal::tell(const QString& text, UserPrompts::Icon icon, const QString& detail) {
    Message message{text, icon, {}};
    if (!detail.isEmpty())
        message.driverSays.add(detail);
    message.driverSays.merge(driver_.takeReports());
    waitingMessages_.push_back(std::move(message));
    showWaitingMessagesSoon();
}

bool frmPpal::tellDriverReports() {
    const ReportLines said = driver_.takeReports();
    // Words on the screen or already waiting for a box are not shown once more, nor words
    // already shown in this run: a driver that says the same on every reading is counted.
    ReportLines fresh;
    for (const QString& line : said.lines()) {
        const auto told = toldThisRun_.find(line);
        if (told != toldThisRun_.end()) {
            ++*told;
        } else if (!isShownOrWaiting(line)) {
            fresh.add(line);
            toldThisRun_.insert(line, 0);
        }
    }
    fresh.addUncounted(said.more());
    if (fresh.isEmpty())
        return false;
    // However often the driver speaks while a box is open, one box of its words follows.
    const auto waiting = std::find_if(waitingMessages_.begin(), waitingMessages_.end(),
                                      [](const Message& m) { return m.reportsAlone(); });
    if (waiting != waitingMessages_.end())
        waiting->driverSays.merge(fresh);
    else
        waitingMessages_.push_back({QString(), UserPrompts::Icon::Warning, std::move(fresh)});
    showWaitingMessagesSoon();
    return true;
}

bool frmPpal::isShownOrWaiting(const QString& line) const {
    const auto says = [&](const Message& m) { return m.says(line); };
    return (shownMessage_ && says(*shownMessage_)) ||
           std::any_of(waitingMessages_.begin(), waitingMessages_.end(), says);
}

void frmPpal::showWaitingMessagesSoon() {
    if (inTick_)
        tmrMessages->start();
    else
        showWaitingMessages();
}

void frmPpal::showWaitingMessages() {
    // An open box's own loop shows the rest once it closes.
    if (boxOpen_)
        return;
    boxOpen_ = true;
    while (!waitingMessages_.empty()) {
        shownMessage_ = std::move(waitingMessages_.front());
        waitingMessages_.pop_front();
        const Message& m = *shownMessage_;
        if (m.reportsAlone() && isRunning()) {
            // The run goes on behind the driver's words, and Stop stays within reach: a driver
            // that reports on every reading must not hold the window behind its boxes.
            reportBoxOpen_ = true;
            openingReportBox_ = true;
            prompts_.show(this, m.driverSays.text(), m.icon, [this] { reportBoxClosed(); });
            openingReportBox_ = false;
            if (reportBoxOpen_)
                return; // what waits opens once it is answered
            continue;
        }
        if (m.reportsAlone())
            prompts_.tell(this, m.driverSays.text(), m.icon);
        else
            prompts_.tell(this, m.text, m.icon, m.driverSays.text());
        shownMessage_.reset();
    }
    boxOpen_ = false;
}

void frmPpal::reportBoxClosed() {
    reportBoxOpen_ = false;
    shownMessage_.reset();
    if (openingReportBox_)
        return; // answered at once: showWaitingMessages goes on by itself
    boxOpen_ = false;
    showWaitingMessagesSoon();
}

bool frmPpal::ask(const QString& question) {
    // A run goes on behind the close box's question: a message it meets waits for the answer.
    const bool wasOpen = std::exchange(boxOpen_, true);
    const bool yes = prompts_.askYesNo(this, question);
    boxOpen_ = wasOpen;
    showWaitingMessages();
    return yes;
}

bool frmPpal::mayDiscard(const QString& question) {
    return DataSaved || ask(unsavedQuestion(question));
}

bool frmPpal::mayEnd() {
    if (!mayDiscard(QStringLiteral("¿Desea salir de todas formas?")))
        return false;
    // A copied run that no tool can keep once the program has gone: the user may still paste it.
    return !clipboard_.wouldLoseCopiedRun() || ask(copiedRunLostQuestion());
}

void frmPpal::cmdEnd_Click() {
    if (!mayEnd())
        return;
    tmrConvert->stop();
    endConfirmed_ = true;
    close();
}

void frmPpal::closeEvent(QCloseEvent* event) {
    // The close box asks as Exit does, so that a run is never lost by a stray click.
    if (!endConfirmed_ && !mayEnd()) {
        event->ignore();
        return;
    }
    tmrConvert->stop();
    endConfirmed_ = false;
    // The window is the program: the copied run goes to whatever keeps it after the end. A
    // tool that could not take it leaves the user the question asked where there is none.
    if (!clipboard_.handOver() && !ask(copiedRunLostQuestion())) {
        event->ignore();
        return;
    }
    event->accept();
}

void frmPpal::keyPressEvent(QKeyEvent* event) {
    // Enter presses the focused push button, and Start, the default button, everywhere else.
    // A button outside a dialog lets Enter pass up to the window unless it is the default, so
    // the window presses it here. Space stays with the focused control.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        QPushButton* pressed = focused != nullptr ? focused : cmdStartConvert;
        if (pressed->isEnabled())
            pressed->click();
        return;
    }
    QWidget::keyPressEvent(event);
}
