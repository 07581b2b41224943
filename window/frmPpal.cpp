// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/frmPpal.h"

#include "window/AccessibleFactory.h"
#include "window/ClipboardText.h"
#include "window/KeyboardShortcuts.h"
#include "window/Narrator.h"
#include "window/NumberFormat.h"
#include "window/PlotCanvas.h"
#include "window/RunScrollBar.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>

#include <algorithm>
#include <cmath>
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
    : QWidget(parent), driver_(driver), analogIO_(analogIO), run_(driver, now),
      prompts_(prompts, run_, this), clipboard_(desktop) {
    driver_.listen([this](const DriverApi::Told& told) { driverTold(told); });
    buildLayout();
    narrator_ =
        new Narrator(this, picGraf, lblShowData, scrollEjeX, Samples, SampleCount, std::move(now));
    connect(cmbGain, &QComboBox::currentIndexChanged, narrator_,
            [this] { narrator_->listChanged(cmbGain); });
    connect(cmbFlt, &QComboBox::currentIndexChanged, narrator_,
            [this] { narrator_->listChanged(cmbFlt); });
    connect(scrollEjeX, &QScrollBar::valueChanged, narrator_, &Narrator::scrolled);
    // The box says why the run stopped; the screen reader reads it as it opens.
    connect(&run_, &Recording::stoppedBecause, narrator_, &Narrator::refresh);
    KeyboardShortcuts::install(*this, *narrator_);
}

void frmPpal::driverTold(const DriverApi::Told& told) {
    if (told.kind == DriverApi::Told::Kind::Report)
        prompts_.driverSaid(told.said);
    else if (told.reading != 0)
        run_.readingAnswered(told);
    else
        startUpFailure_ = told.why;
}

void frmPpal::buildLayout() {
    AccessibleFactory::install();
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

    // A screen reader says each list with its label (on Linux a list's own name is its shown
    // item, and the label reaches it as the list's label), and the chart by what it is.
    lblGain->setBuddy(cmbGain);
    lblFilter->setBuddy(cmbFlt);
    picGraf->setAccessibleName(QStringLiteral("Gráfico"));
    scrollEjeX->setAccessibleName(QStringLiteral("Desplazamiento del gráfico"));
    // The chart takes the focus from the keyboard only, where a screen reader says its figures
    // and the arrow keys walk the run; a click on it still leaves the focus where it was.
    picGraf->setFocusPolicy(Qt::TabFocus);

    setTabOrder(cmdStartConvert, cmdEnd);
    setTabOrder(cmdEnd, picGraf);
    setTabOrder(picGraf, cmbGain);
    setTabOrder(cmbGain, cmdCopy);
    setTabOrder(cmdCopy, scrollEjeX);
    setTabOrder(scrollEjeX, cmbFlt);
    cmdStartConvert->setFocus();

    connect(cmdStartConvert, &QPushButton::clicked, this, &frmPpal::cmdStartConvert_Click);
    connect(cmdCopy, &QPushButton::clicked, this, &frmPpal::cmdCopy_Click);
    connect(cmdEnd, &QPushButton::clicked, this, &frmPpal::cmdEnd_Click);
    connect(cmbFlt, &QComboBox::currentIndexChanged, this, &frmPpal::cmbFlt_Click);
    connect(scrollEjeX, &QScrollBar::valueChanged, this, &frmPpal::scrollEjeX_Change);
    connect(&run_, &Recording::sampleStored, this,
            [this](int, float ms, float, float smoothed) { sampleStored(ms, smoothed); });
    connect(&run_, &Recording::stopped, this, &frmPpal::runStopped);
    connect(&run_, &Recording::stoppedBecause, &prompts_,
            [this](const QString& words, UserPrompts::Icon icon, const QString& detail) {
                prompts_.tell(words, icon, detail);
            });
    connect(&run_, &Recording::burstEnded, &prompts_, &PromptQueue::tellDriverReports);
    connect(picGraf, &PlotCanvas::plotMouseMoved, this,
            [this](QPointF at) { showReadout(at.x(), at.y()); });
}

bool frmPpal::Form_Load() {
    float revision = 6.2f;
    DriverStatus = driver_.dqDeclareRevision(revision);
    DriverStatus = driver_.dqErrHandling(3, 0);
    const auto libraryFailed = [this] {
        // The library crashed or hung in a start-up call: the program cannot go on without it.
        if (startUpFailure_.isEmpty())
            return false;
        prompts_.tell(startUpFailure_ + QStringLiteral(" El programa termina."),
                      UserPrompts::Icon::Warning);
        return true;
    };
    if (libraryFailed())
        return false;
    if (DriverStatus != 0) {
        // The program says why it ends, whatever the driver said (its words go under), so that
        // it never ends without a word of its own (started from the desktop menu, stderr goes
        // nowhere).
        prompts_.tell(QStringLiteral("El conversor rechazó dqErrHandling(3, 0) (código %1). El "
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
        prompts_.tell(QStringLiteral("Board 0 does not have analog input channels."),
                      UserPrompts::Icon::None);
        cmdStartConvert->setEnabled(false);
    }
    prompts_.tellDriverReports();
    SampleInterval = 100;
    cmbFlt->setCurrentIndex(3);
    DataSaved = true;
    return true;
}

void frmPpal::cmbFlt_Click() {
    const int index = cmbFlt->currentIndex();
    if (index < 0)
        return;
    FilterWindow =
        index == 0 ? int16_t(0) : static_cast<int16_t>(1 << (cmbFlt->itemData(index).toInt() + 3));
}

void frmPpal::cmdStartConvert_Click() {
    const bool wasRunning = isRunning();
    if (wasRunning)
        run_.stop();
    // The run stopped by itself, and the box that says why opens once the tick's handler has
    // returned. A click handled in between was meant as Stop, as the caption still said: it
    // must not start a new run behind that box.
    else if (!prompts_.isOpeningSoon())
        startRun();
    if (isRunning() == wasRunning)
        return;
    if (wasRunning)
        narrator_->runStopped();
    else
        narrator_->runStarted();
}

void frmPpal::startRun() {
    if (!mayDiscard(QStringLiteral("¿Desea medir de todas formas?")))
        return;
    // Read by the chart's scale before the run starts with it.
    RangeCode = cmbGain->currentData().toInt();
    picGraf->cls();
    scaleForGain(cmbGain->currentIndex());
    drawBaselineAndResetPen();
    fitScrollBar(0);
    cmdStartConvert->setText(QStringLiteral("Stop"));
    cmdCopy->setEnabled(false);
    cmdEnd->setEnabled(false);
    prompts_.runStarted();
    run_.start(RangeCode);
    DataSaved = false;
}

void frmPpal::runStopped() {
    prompts_.runStopped();
    fitScrollBar(runReach(Samples, SampleCount));
    cmdStartConvert->setText(QStringLiteral("Start"));
    cmdCopy->setEnabled(true);
    cmdEnd->setEnabled(true);
}

void frmPpal::sampleStored(float ms, float smoothed) {
    showReadout(ms, smoothed);
    picGraf->lineTo(QPointF(ms, smoothed));
    fitScrollBar(static_cast<int>(ms));
    narrator_->sampleStored();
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
    if (!Samples.exists()) {
        narrator_->copied(-1);
        return;
    }
    clipboard_.put(ClipboardText::build(Samples));
    DataSaved = true;
    // One line for each column but the zero one of the next sample.
    narrator_->copied(Samples.lastColumn());
}

bool frmPpal::mayDiscard(const QString& question) {
    return DataSaved || prompts_.ask(unsavedQuestion(question));
}

bool frmPpal::mayEnd() {
    if (!mayDiscard(QStringLiteral("¿Desea salir de todas formas?")))
        return false;
    // A copied run that no tool can keep once the program has gone: the user may still paste it.
    return !clipboard_.wouldLoseCopiedRun() || prompts_.ask(copiedRunLostQuestion());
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
    if (!clipboard_.handOver() && !prompts_.ask(copiedRunLostQuestion())) {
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
