// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "board/AnalogIO.h"
#include "board/DriverApi.h"
#include "window/ClipboardHandOver.h"
#include "window/DesktopClipboard.h"
#include "window/RunClock.h"
#include "window/SampleTable.h"
#include "window/UserPrompts.h"

#include <QHash>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <optional>

class PlotCanvas;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollBar;
class QTimer;

// The program's one window: it records one analog input every SampleInterval ms, keeps each
// reading with its time stamp and moving average, draws the smoothed value as a strip chart
// and copies the run to the clipboard.
class frmPpal : public QWidget {
    Q_OBJECT
public:
    frmPpal(DriverApi& driver, AnalogIO& analogIO, UserPrompts& prompts,
            RunClock::Now now = RunClock::systemNow,
            ClipboardHandOver::Desktop& desktop = DesktopClipboard::system(),
            QWidget* parent = nullptr);
    // A reading still on its way is dropped: its answer has nowhere to go.
    ~frmPpal() override;

    // Binds the driver and discovers the board. False when the driver's error handling cannot
    // be set: the program must then end before the window is used.
    bool Form_Load();

    // The moving average of readings inicio..final (the reading at final itself when the
    // window reaches before the first column).
    float Promedia(int16_t inicio, int16_t final) const;

    bool isRunning() const;

    // Working state, for the life of the window.
    int32_t RangeCode = 0;
    int32_t Resolution = 0;
    int32_t ChannelCount = 0;
    int32_t FirstChannel = 0;
    // 64 bits: FirstChannel + ChannelCount - 1 must not overflow for any count a board reports.
    int64_t LastChannel = 0;
    int32_t DriverStatus = 0;
    int16_t FilterWindow = 0;
    float SampleCount = 0.0f;
    int16_t SampleInterval = 0;
    SampleTable Samples;
    bool DataSaved = true;

    // Controls.
    PlotCanvas* picGraf = nullptr;
    QScrollBar* scrollEjeX = nullptr;
    QPushButton* cmdStartConvert = nullptr;
    QPushButton* cmdCopy = nullptr;
    QPushButton* cmdEnd = nullptr;
    QLabel* lblShowData = nullptr;
    QLabel* lblGain = nullptr;   // Label1(0)
    QLabel* lblFilter = nullptr; // Label1(2)
    QComboBox* cmbGain = nullptr;
    QComboBox* cmbFlt = nullptr;
    QTimer* tmrConvert = nullptr;
    // Takes the slots a late tick left due, one reading per turn of the event loop, so that
    // input, repaints and Stop are handled between them.
    QTimer* tmrCatchUp = nullptr;
    // Opens the boxes of what a tick met once its handler has returned: a box opened inside
    // the handler would hold the timer back for as long as it is open.
    QTimer* tmrMessages = nullptr;
    // Ends the wait for a reading's answer when its slot passes the catch-up bound.
    QTimer* tmrAnswerDue = nullptr;

    // The scroll bar's shortest range (ms) and its arrow and page steps there. A longer run
    // widens the range to its last sample, and the steps keep these shares of it.
    static constexpr int ScrollShortest = 32767;
    static constexpr int ScrollSingleStep = 100;
    static constexpr int ScrollPageStep = 3000;

public slots:
    void cmdStartConvert_Click();
    void tmrConvert_Timer();
    void cmdCopy_Click();
    void cmdEnd_Click();
    void cmbFlt_Click();
    void scrollEjeX_Change();
    // The reading asked is still unanswered a catch-up bound after its slot: the run stops as
    // too slow, keeping every sample.
    void answerOverdue();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildLayout();
    void startRun();
    void stopRun();
    // The next due slot's reading, or the end of the run when it cannot be taken; queues a
    // catch-up step when more slots are due.
    void takeNextSlot();
    // Asks the driver for the reading of the next column; its answer comes to readingAnswered.
    void askReading();
    // A reading's answer, taken only by the run and the column it was asked for.
    void readingAnswered(quint64 run, int64_t column, const DriverApi::VInAnswer& answer);
    // One answered reading into the next column; false when the run had to stop.
    bool storeReading(int32_t status, float volts);
    // Ends the run with a message saying why; `detail`, when given, goes first under it.
    void stopRunBecause(const QString& message, UserPrompts::Icon icon,
                        const QString& detail = QString());
    void scaleForGain(int gainIndex);
    void drawBaselineAndResetPen();
    // The scroll bar's range up to `reach` (ms), never short of ScrollShortest nor of the view's
    // left edge, which it therefore never moves; its steps in proportion.
    void fitScrollBar(int reach);
    void showReadout(double ms, double mV);
    // The Yes/No question; true for Yes.
    bool ask(const QString& question);
    // True when there is nothing unsaved, or the user agrees to lose it.
    bool mayDiscard(const QString& question);
    // True when the program may end: nothing unsaved or copied is lost, or the user agrees.
    bool mayEnd();
    // A message of the program's in the "Atención" box, with `detail` and then what the driver
    // reported since the last box under it. One box at a time: a message met while a box is
    // open (the run goes on inside a modal box) waits for that box to close. Met by a tick,
    // the box opens once the tick's handler has returned.
    void tell(const QString& text, UserPrompts::Icon icon, const QString& detail = QString());
    // What the driver reported that belongs to no message of the program's, in a box of its
    // own; false when it reported nothing new. Reports met while a box is open join one box
    // that waits for it, and what is on the screen or waiting already is not told again.
    bool tellDriverReports();
    void showWaitingMessages();
    // The box of the driver's words that is not modal was answered.
    void reportBoxClosed();
    // Now, or from tmrMessages once the tick's handler has returned.
    void showWaitingMessagesSoon();

    DriverApi& driver_;
    AnalogIO& analogIO_;
    UserPrompts& prompts_;
    RunClock clock_;
    ClipboardHandOver clipboard_;
    bool endConfirmed_ = false;

    struct Message {
        QString text; // empty for the driver's reports alone, which are then the box's text
        UserPrompts::Icon icon;
        ReportLines driverSays;
        bool reportsAlone() const { return text.isEmpty(); }
        bool says(const QString& line) const { return driverSays.contains(line); }
    };
    bool isShownOrWaiting(const QString& line) const;

    std::deque<Message> waitingMessages_;
    std::optional<Message> shownMessage_;
    bool boxOpen_ = false; // a box or a question is on the screen
    // The driver's words in a box that is not modal, still open; and whether showWaitingMessages
    // is inside its call that opens one.
    bool reportBoxOpen_ = false;
    bool openingReportBox_ = false;
    // What the driver said in this run, each shown once: how often each came again.
    QHash<QString, int> toldThisRun_;
    bool inTick_ = false;
    // Whether the reading awaited was asked within its own interval.
    bool askedOnSchedule_ = true;
    // The run a reading's answer belongs to, and whether one is awaited.
    quint64 run_ = 0;
    bool awaiting_ = false;
};
