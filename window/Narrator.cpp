// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "window/Narrator.h"

#include "window/Announcer.h"
#include "window/ChartCursor.h"
#include "window/NumberFormat.h"
#include "window/PlotCanvas.h"
#include "window/SampleTable.h"

#include <QComboBox>
#include <QLabel>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// In the user's digits, as every other number said.
QString samplesWord(int n, const QLocale& plain) {
    return plain.toString(n) + (n == 1 ? QStringLiteral(" muestra") : QStringLiteral(" muestras"));
}

// The run's time in words: seconds with one decimal, and minutes once there are any.
QString duration(double ms, const QLocale& locale) {
    const double seconds = ms / 1000.0;
    if (seconds < 60.0)
        return NumberFormat::oneDecimal(seconds, locale) + QStringLiteral(" s");
    // Whole seconds are floored before the split: 125,900 ms becomes 125 s, said as "2 min 5 s".
    const auto whole = static_cast<long long>(std::floor(seconds));
    return locale.toString(whole / 60) + QStringLiteral(" min ") + locale.toString(whole % 60) +
           QStringLiteral(" s");
}

} // namespace

// The announcer must exist before the cursor, which is handed a reference to it; members
// initialise in the header's order, so keep that order there. The table and count are held by
// reference and must outlive this object. refresh() runs last because it calls now_.
Narrator::Narrator(QWidget* window, PlotCanvas* chart, QLabel* readout, QScrollBar* scroll,
                   const SampleTable& samples, const float& sampleCount, RunClock::Now now)
    : QObject(window), announcer_(new Announcer(window, now)),
      cursor_(new ChartCursor(chart, samples, sampleCount, *announcer_)), chart_(chart),
      readout_(readout), scroll_(scroll), samples_(samples), sampleCount_(sampleCount),
      now_(std::move(now)) {
    refresh();
}

int Narrator::taken() const {
    // The float count is truncated and held within the table's columns, so n - 1 is a valid column
    // whenever the result is above zero. Without a table the result is 0.
    const int n = static_cast<int>(sampleCount_);
    return samples_.exists() ? std::clamp(n, 0, samples_.columnCount()) : 0;
}

QString Narrator::reading(double ms, double mV, const QLocale& locale) {
    const QLocale plain = NumberFormat::plainLocale(locale);
    return NumberFormat::whole(ms, plain) + QStringLiteral(" ms, ") +
           NumberFormat::oneDecimal(mV, plain) + QStringLiteral(" mV");
}

QString Narrator::chartFigures() const {
    const QLocale plain = NumberFormat::plainLocale(QLocale());
    // Full scale is half the height, whatever its sign: a height of -2000 is said as 1000 mV.
    const QString scale =
        QStringLiteral("Fondo de escala %1 mV.")
            .arg(NumberFormat::whole(std::abs(chart_->scaleHeight()) / 2.0, plain));
    const int n = taken();
    // Returning here keeps the code below from reading column -1 or dereferencing the extremes of
    // an empty range.
    if (n == 0)
        return scale + QStringLiteral(" Sin muestras.");
    const auto& smoothed = samples_.row(SampleTable::Smoothed);
    // Only the first n columns count as taken. The scan grows with the run, and sampleStored()
    // limits how often it happens.
    const auto [low, high] = std::minmax_element(smoothed.begin(), smoothed.begin() + n);
    const auto mV = [&](float v) {
        return NumberFormat::oneDecimal(v, plain) + QStringLiteral(" mV");
    };
    // Passing all the texts in one arg() call fills the markers together, so inserted text is not
    // searched for markers.
    return scale + QStringLiteral(" %1, de 0 a %2. Última %3; mínima %4, máxima %5.")
                       .arg(samplesWord(n, plain),
                            duration(samples_.at(SampleTable::Time, n - 1), plain),
                            mV(smoothed[n - 1]), mV(*low), mV(*high));
}

QString Narrator::viewPlace() const {
    const QLocale plain = NumberFormat::plainLocale(QLocale());
    const double left = scroll_->value();
    return QStringLiteral("Vista desde %1 ms hasta %2 ms")
        .arg(NumberFormat::whole(left, plain),
             NumberFormat::whole(left + double(chart_->scaleWidth()), plain));
}

void Narrator::refresh() {
    // Restarting the period here means that a refresh from any caller also postpones the next one
    // from sampleStored().
    lastDescribed_ = now_();
    chart_->setAccessibleDescription(chartFigures());
    const int n = taken();
    readout_->setAccessibleDescription(n == 0 ? QString()
                                              : reading(samples_.at(SampleTable::Time, n - 1),
                                                        samples_.at(SampleTable::Smoothed, n - 1)));
    scroll_->setAccessibleDescription(viewPlace());
}

void Narrator::runStarted() {
    cursor_->reset();
    // This describes whatever the table and count hold at this moment, so they must already be
    // ready for the new run.
    refresh();
    announcer_->say(QStringLiteral("Stop. Medición en curso."));
}

void Narrator::runStopped() {
    refresh();
    announcer_->say(QStringLiteral("Start. Medición detenida con %1.")
                        .arg(samplesWord(taken(), NumberFormat::plainLocale(QLocale()))));
}

void Narrator::sampleStored() {
    // Samples inside the period are skipped, not queued; the first one after it supplies the
    // spoken value.
    if (now_() - lastDescribed_ < Announcer::ReadingPeriodNs)
        return;
    refresh();
    const int n = taken();
    if (n > 0)
        announcer_->sayWhenQuiet(NumberFormat::oneDecimal(samples_.at(SampleTable::Smoothed, n - 1),
                                                          NumberFormat::plainLocale(QLocale())) +
                                 QStringLiteral(" mV"));
}

void Narrator::copied(int samples) {
    // Zero is not the failure case: it is said as "0 muestras copiadas."
    if (samples < 0) {
        announcer_->say(QStringLiteral("Nada que copiar."));
        return;
    }
    announcer_->say(samplesWord(samples, NumberFormat::plainLocale(QLocale())) +
                    (samples == 1 ? QStringLiteral(" copiada.") : QStringLiteral(" copiadas.")));
}

void Narrator::sayNewest() {
    const int n = taken();
    announcer_->say(n == 0 ? QStringLiteral("Sin muestras.")
                           : reading(samples_.at(SampleTable::Time, n - 1),
                                     samples_.at(SampleTable::Smoothed, n - 1)));
}

void Narrator::listChanged(QComboBox* list) {
    // Changes made while the focus is elsewhere stay silent.
    if (list->hasFocus())
        announcer_->say(list->currentText());
}

void Narrator::scrolled() {
    // Only the view's text is rebuilt, without rescanning the samples.
    scroll_->setAccessibleDescription(viewPlace());
    if (scroll_->hasFocus())
        announcer_->say(viewPlace());
}
