// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "board/AnalogIO.h"
#include "board/DriverApi.h"
#include "window/ClipboardHandOver.h"
#include "window/DesktopClipboard.h"
#include "window/PromptQueue.h"
#include "window/Recording.h"
#include "window/RunClock.h"
#include "window/SampleTable.h"
#include "window/UserPrompts.h"

#include <QWidget>

#include <cstdint>

class Narrator;
class PlotCanvas;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollBar;
class QTimer;

// The program's one window: it lays out the controls, binds the driver and discovers the board
// at start-up, shows the run (read-out, chart, scroll bar), copies it to the clipboard and ends
// the program. The run itself is a Recording; the "Atención" boxes go through a PromptQueue.
class frmPpal : public QWidget {
    Q_OBJECT
    // First, so that the window's fields below can name its fields.
    DriverApi& driver_;
    AnalogIO& analogIO_;
    Recording run_;
    PromptQueue prompts_;

public:
    frmPpal(DriverApi& driver, AnalogIO& analogIO, UserPrompts& prompts,
            RunClock::Now now = RunClock::systemNow,
            ClipboardHandOver::Desktop& desktop = DesktopClipboard::system(),
            QWidget* parent = nullptr);

    // Binds the driver and discovers the board. False when the driver's error handling cannot
    // be set: the program must then end before the window is used.
    bool Form_Load();

    // The run's moving average.
    float Promedia(int16_t inicio, int16_t final) const { return run_.Promedia(inicio, final); }

    bool isRunning() const { return run_.isRunning(); }

    // Working state, for the life of the window. The fields a reading uses are the run's, named
    // here too, so that there is one of each.
    int32_t& RangeCode = run_.RangeCode;
    int32_t Resolution = 0;
    int32_t ChannelCount = 0;
    int32_t FirstChannel = 0;
    int64_t& LastChannel = run_.LastChannel;
    int32_t& DriverStatus = run_.DriverStatus;
    int16_t& FilterWindow = run_.FilterWindow;
    float& SampleCount = run_.SampleCount;
    int16_t& SampleInterval = run_.SampleInterval;
    SampleTable& Samples = run_.Samples;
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
    // The run's timers, and the one that opens the boxes a tick met once its handler returned.
    QTimer* const tmrConvert = run_.tmrConvert;
    QTimer* const tmrCatchUp = run_.tmrCatchUp;
    QTimer* const tmrAnswerDue = run_.tmrAnswerDue;
    QTimer* const tmrMessages = prompts_.tmrMessages;

    // The scroll bar's shortest range (ms) and its arrow and page steps there. A longer run
    // widens the range to its last sample, and the steps keep these shares of it.
    static constexpr int ScrollShortest = 32767;
    static constexpr int ScrollSingleStep = 100;
    static constexpr int ScrollPageStep = 3000;

public slots:
    void cmdStartConvert_Click();
    void tmrConvert_Timer() { run_.tmrConvert_Timer(); }
    void cmdCopy_Click();
    void cmdEnd_Click();
    void cmbFlt_Click();
    void scrollEjeX_Change();
    void answerOverdue() { run_.answerOverdue(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildLayout();
    // Everything the driver tells, in its order: a reading's answer or failure to the run, its
    // reports to the boxes, a start-up call's failure to Form_Load.
    void driverTold(const DriverApi::Told& told);
    void startRun();
    // The view of a run that stopped, asked to or by itself.
    void runStopped();
    void sampleStored(float ms, float smoothed);
    void scaleForGain(int gainIndex);
    void drawBaselineAndResetPen();
    // The scroll bar's range up to `reach` (ms), never short of ScrollShortest nor of the view's
    // left edge, which it therefore never moves; its steps in proportion.
    void fitScrollBar(int reach);
    void showReadout(double ms, double mV);
    // True when there is nothing unsaved, or the user agrees to lose it.
    bool mayDiscard(const QString& question);
    // True when the program may end: nothing unsaved or copied is lost, or the user agrees.
    bool mayEnd();

    ClipboardHandOver clipboard_;
    // Why the library stopped working in a start-up call: the program cannot go on without it.
    QString startUpFailure_;
    bool endConfirmed_ = false;
    // What a screen reader hears beyond the controls' own names.
    Narrator* narrator_ = nullptr;
};
