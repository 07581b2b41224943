// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "board/DriverThroughHost.h"

#include "board/ReportQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocale>
#include <QScopedValueRollback>

#include <utility>

namespace {

QString stoppedWorking(const QString& how) {
    return QStringLiteral("La biblioteca del conversor dejó de funcionar (%1).").arg(how);
}

QString brokenFrame() {
    return stoppedWorking(QStringLiteral("envió un mensaje que no es de los suyos"));
}

// A reading the library's own window holds back.
QString heldByLibraryWindow() {
    return QStringLiteral("La biblioteca del conversor muestra un mensaje propio.");
}

} // namespace

DriverThroughHost::DriverThroughHost(std::filesystem::path programDir)
    : programDir_(std::move(programDir)) {
    grace_.setSingleShot(true);
    grace_.setInterval(GraceMs);
    connect(&grace_, &QTimer::timeout, this, &DriverThroughHost::graceOver);
    heldReadingDue_.setSingleShot(true);
    heldReadingDue_.setInterval(0);
    connect(&heldReadingDue_, &QTimer::timeout, this, &DriverThroughHost::askHeldReading);
    endBound_.setSingleShot(true);
    endBound_.setInterval(EndBoundMs);
    connect(&endBound_, &QTimer::timeout, this, &DriverThroughHost::hostGone);
}

DriverThroughHost::~DriverThroughHost() = default;

std::unique_ptr<DriverThroughHost> DriverThroughHost::start(const std::filesystem::path& programDir,
                                                            QString& error, int& exitStatus,
                                                            int boundMs, Notice notice) {
    std::unique_ptr<DriverThroughHost> driver(new DriverThroughHost(programDir));
    driver->notice_ = std::move(notice);
    driver->startUpTook_.start();
    driver->startUp_ = HeldDeadline(StartUpBoundMs);
    exitStatus = 1;
    if (!driver->startHost(boundMs)) {
        driver->startUpDone();
        error = driver->failure_;
        // The host's own message is the loader's, as the program always gave it; a library
        // that crashed or hung while it loaded is told in the program's words.
        if (driver->notLoaded_)
            exitStatus = *driver->notLoaded_;
        else if (driver->loadBroke_)
            error += QStringLiteral(" El programa termina.");
        return nullptr;
    }
    error.clear();
    exitStatus = 0;
    return driver;
}

bool DriverThroughHost::startHost(int boundMs) {
    QString error;
    const std::filesystem::path program = ChannelToHost::hostProgram(programDir_, error);
    if (program.empty()) {
        failure_ = error;
        return false;
    }
    process_ = ChannelToHost::start(program, error);
    if (!process_) {
        failure_ = error;
        return false;
    }
    failure_.clear();
    untold_ = false;
    onTheWire_.reset();
    answer_.reset();
    connect(process_.get(), &ChannelToHost::ended, this, &DriverThroughHost::hostGone);
    // The library loads first; what it reports meanwhile goes before its message.
    libraryWindow_ = false;
    HeldDeadline deadline(boundMs);
    std::vector<std::uint8_t> frame;
    const QScopedValueRollback waiting(waiting_, true);
    while (true) {
        const auto receipt = await(frame, deadline);
        if (receipt == ChannelToHost::Receipt::Nothing) {
            loadBroke_ = true;
            lose(outOfTime(QStringLiteral("La biblioteca del conversor no terminó de cargarse en "
                                          "%1 s.")
                               .arg(QLocale::c().toString(boundMs / 1000.0))));
            return false;
        }
        if (receipt == ChannelToHost::Receipt::Closed) {
            loadBroke_ = true;
            hostClosed();
            return false;
        }
        const auto message =
            receipt == ChannelToHost::Receipt::Frame ? hostproto::decode(frame) : std::nullopt;
        if (!message) {
            loadBroke_ = true;
            lose(brokenFrame());
            return false;
        }
        if (const auto* report = std::get_if<hostproto::Report>(&*message)) {
            tellReport(report->text);
        } else if (const auto* window = std::get_if<hostproto::LibraryWindow>(&*message)) {
            libraryWindow_ = window->shown;
        } else if (const auto* loaded = std::get_if<hostproto::Loaded>(&*message)) {
            fileName_ = QString::fromStdString(loaded->path);
            handsOverReports_ = loaded->handsOverReports;
            break;
        } else if (const auto* notLoaded = std::get_if<hostproto::NotLoaded>(&*message)) {
            // The host ends by itself with the status the program ends with.
            const QString why = QString::fromStdString(notLoaded->message);
            if (why.isEmpty()) {
                loadBroke_ = true;
                lose(brokenFrame());
            } else {
                notLoaded_ = notLoaded->exitStatus;
                lose(why);
            }
            return false;
        } else {
            loadBroke_ = true;
            lose(brokenFrame());
            return false;
        }
    }
    connect(process_.get(), &ChannelToHost::readable, this, &DriverThroughHost::drain);
    return true;
}

void DriverThroughHost::setStartUpBound(int ms) {
    startUpBoundMs_ = ms;
    startUp_ = HeldDeadline(ms);
}

void DriverThroughHost::startUpDone() {
    startUp_ = HeldDeadline();
    startUpTook_.invalidate();
    if (std::exchange(noticeShown_, false) && notice_)
        notice_(false);
}

ChannelToHost::Receipt DriverThroughHost::await(std::vector<std::uint8_t>& frame,
                                                HeldDeadline& deadline) {
    while (process_) {
        // Neither bound runs while the library's own window waits for the user.
        deadline.follow(libraryWindow_);
        startUp_.follow(libraryWindow_);
        // Looked at before every frame: a library that keeps sending never holds a deadline
        // off.
        const qint64 own = deadline.waitMs(libraryWindow_);
        const qint64 whole = startUp_.waitMs(libraryWindow_);
        const qint64 left = whole < 0 ? own : std::min(own, whole);
        if (left == 0)
            return ChannelToHost::Receipt::Nothing;
        showNoticeWhenDue();
        // In slices while the notice is there or may soon be, so that it is painted.
        const bool painting = startUpTook_.isValid() && notice_;
        const qint64 slice = painting ? std::min<qint64>(left, 100) : left;
        const auto receipt = process_->receive(frame, int(slice));
        if (receipt != ChannelToHost::Receipt::Nothing)
            return receipt;
    }
    return ChannelToHost::Receipt::Nothing;
}

QString DriverThroughHost::outOfTime(const QString& own) const {
    if (!startUp_.hasExpired())
        return own;
    return QStringLiteral("La biblioteca del conversor no terminó de iniciarse en %1 s.")
        .arg(QLocale::c().toString(startUpBoundMs_ / 1000.0));
}

void DriverThroughHost::showNoticeWhenDue() {
    if (!notice_ || !startUpTook_.isValid() || startUpTook_.elapsed() < NoticeAfterMs)
        return;
    if (!std::exchange(noticeShown_, true))
        notice_(true);
    // What the notice needs to be painted; the window's own input waits, and the channel is
    // read here alone (waiting_).
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void DriverThroughHost::lose(const QString& why) {
    failure_ = why;
    endBound_.stop();
    // A start-up that fails ends the program: its message is what the user sees next.
    if (std::exchange(noticeShown_, false) && notice_)
        notice_(false);
    if (process_) {
        process_->disconnect(this);
        process_->kill();
        retire();
    }
    grace_.stop();
    const bool told = awaitsReading();
    const quint64 reading = onTheWire_ ? onTheWire_->reading : 0;
    onTheWire_.reset();
    libraryWindow_ = false;
    if (told) {
        tellFailure(reading, why);
    } else if (const auto held = std::exchange(heldReading_, std::nullopt)) {
        tellFailure(held->reading, why);
    } else {
        // Between two readings: the next one is told, rather than a fresh host taking it as
        // if nothing had happened.
        untold_ = true;
    }
}

void DriverThroughHost::retire() {
    // Not destroyed at once: this may run inside the host's own signal. Its child until then,
    // so that it goes with this driver where no event loop runs again.
    process_->setParent(this);
    process_.release()->deleteLater();
}

void DriverThroughHost::hostClosed() {
    // Nothing more is taken from the channel: a child of the library's may still hold it.
    process_->stopReceiving();
    if (process_->waitForEnd(0)) {
        lose(stoppedWorking(process_->ending()));
        return;
    }
    if (waiting_) {
        // At start-up, before the window is there: the host's end is waited for here.
        hostGoneWithin(EndBoundMs);
        return;
    }
    // The window goes on; the host's end, or this bound, tells how it went.
    if (!endBound_.isActive())
        endBound_.start();
}

void DriverThroughHost::hostGoneWithin(int ms) {
    if (process_->waitForEnd(ms))
        lose(stoppedWorking(process_->ending()));
    else
        // It closed its end and went on: something that is not the host's own did, and the
        // program ends it. Its end is then the program's doing, not the library's.
        lose(brokenFrame());
}

void DriverThroughHost::hostGone() {
    // A wait at start-up sees the end itself, through the channel.
    if (!process_ || waiting_)
        return;
    endBound_.stop();
    hostGoneWithin(0);
}

void DriverThroughHost::graceOver() {
    // Still inside a reading no one wants: a fresh host takes the next one. Never while the
    // library's own window waits for the user.
    if (onTheWire_ && onTheWire_->dropped && process_ && !libraryWindow_) {
        failure_.clear();
        process_->disconnect(this);
        process_->kill();
        retire();
        onTheWire_.reset();
        askHeldReadingSoon();
    }
}

bool DriverThroughHost::awaitsReading() const {
    return onTheWire_ && onTheWire_->reading != 0 && !onTheWire_->dropped;
}

void DriverThroughHost::tellReport(const std::string& text) {
    if (quiet_)
        return;
    ReportLines said;
    said.add(ReportQueue::text(text.c_str()));
    tellReports(std::move(said));
}

void DriverThroughHost::libraryWindow(bool shown) {
    libraryWindow_ = shown;
    if (shown) {
        grace_.stop();
        // The run cannot wait for the user: it stops, and the reading's late answer is
        // dropped.
        if (awaitsReading()) {
            onTheWire_->dropped = true;
            tellFailure(onTheWire_->reading, heldByLibraryWindow());
        }
        if (onTheWire_)
            onTheWire_->answerNext = false;
        if (const auto held = std::exchange(heldReading_, std::nullopt))
            tellFailure(held->reading, heldByLibraryWindow());
    } else if (onTheWire_ && onTheWire_->dropped) {
        onTheWire_->answerNext = true;
        grace_.start();
    }
}

bool DriverThroughHost::takeFrame(const std::vector<std::uint8_t>& frame) {
    const auto message = hostproto::decode(frame);
    if (!message) {
        lose(brokenFrame());
        return false;
    }
    if (const auto* report = std::get_if<hostproto::Report>(&*message)) {
        tellReport(report->text);
        return true;
    }
    // Only from inside a call.
    if (const auto* window = std::get_if<hostproto::LibraryWindow>(&*message);
        window && onTheWire_) {
        libraryWindow(window->shown);
        return true;
    }
    const auto* answer = std::get_if<hostproto::Answer>(&*message);
    // Only the answer to the one call on its way is expected.
    if (answer == nullptr || !onTheWire_ || answer->id != onTheWire_->id) {
        lose(brokenFrame());
        return false;
    }
    const OnTheWire answered = *std::exchange(onTheWire_, std::nullopt);
    libraryWindow_ = false;
    if (answered.dropped) {
        grace_.stop();
        askHeldReadingSoon();
        return true;
    }
    if (answered.reading != 0)
        tellAnswer(answered.reading, answer->status, hostproto::bitsFloat(answer->written));
    else
        answer_ = *answer;
    return true;
}

void DriverThroughHost::drain() {
    if (waiting_)
        return;
    std::vector<std::uint8_t> frame;
    for (int taken = 0; process_ && !endBound_.isActive() && taken < FramesPerTurn; ++taken)
        if (!receiveOne(frame, 0))
            return;
}

bool DriverThroughHost::receiveOne(std::vector<std::uint8_t>& frame, int waitMs) {
    switch (process_->receive(frame, waitMs)) {
    case ChannelToHost::Receipt::Nothing:
        return false;
    case ChannelToHost::Receipt::Closed:
        hostClosed();
        return false;
    case ChannelToHost::Receipt::Broken:
        lose(brokenFrame());
        return false;
    case ChannelToHost::Receipt::Frame:
        return takeFrame(frame);
    }
    return false;
}

std::optional<std::uint32_t> DriverThroughHost::send(hostproto::Entry entry,
                                                     const hostproto::ArgumentWords& arguments,
                                                     quint64 reading) {
    if (!process_)
        return std::nullopt;
    hostproto::Call call;
    call.id = nextId_++;
    call.entry = entry;
    call.arguments = arguments;
    // Before it goes: a host that is found gone tells the reading how it ended.
    onTheWire_ = OnTheWire{call.id, reading};
    if (!process_->send(hostproto::encode(call))) {
        hostClosed();
        return std::nullopt;
    }
    return call.id;
}

std::optional<hostproto::Answer>
DriverThroughHost::call(hostproto::Entry entry, const hostproto::ArgumentWords& arguments) {
    auto answer = sendAndWait(entry, arguments);
    // Its status says only that it failed; why is told.
    if (!answer && !quiet_)
        tellFailure(0, failure_);
    return answer;
}

std::optional<hostproto::Answer>
DriverThroughHost::sendAndWait(hostproto::Entry entry, const hostproto::ArgumentWords& arguments) {
    // A call while a reading is on its way waits for it no more: start-up calls come before
    // any run.
    if (onTheWire_)
        graceOver();
    if (!process_ && failure_.isEmpty() && !startHost(StartBoundMs))
        return std::nullopt;
    const QScopedValueRollback waiting(waiting_, true);
    if (!send(entry, arguments))
        return std::nullopt;
    answer_.reset();
    HeldDeadline deadline(callBoundMs_);
    std::vector<std::uint8_t> frame;
    while (process_ && !answer_) {
        const auto receipt = await(frame, deadline);
        if (receipt == ChannelToHost::Receipt::Frame) {
            takeFrame(frame);
        } else if (receipt == ChannelToHost::Receipt::Closed) {
            hostClosed();
        } else if (receipt == ChannelToHost::Receipt::Broken) {
            lose(brokenFrame());
        } else {
            lose(outOfTime(QStringLiteral("La biblioteca del conversor no respondió en %1 s.")
                               .arg(QLocale::c().toString(callBoundMs_ / 1000.0))));
        }
    }
    return std::exchange(answer_, std::nullopt);
}

template <hostproto::Entry Code, typename... Arguments>
int32_t DriverThroughHost::ask(Arguments... arguments) {
    using Form = hostproto::CallOf<Code>;
    const auto answer = call(Code, Form::words(arguments...));
    if (!answer)
        return NoAnswer;
    Form::takeWritten(*answer, arguments...);
    return answer->status;
}

int32_t DriverThroughHost::dqDeclareRevision(float& revision) {
    revision_ = revision;
    return ask<hostproto::Entry::DeclareRevision>(&revision);
}

int32_t DriverThroughHost::dqErrHandling(int32_t reporting, int32_t handling) {
    errHandling_ = std::pair(reporting, handling);
    return ask<hostproto::Entry::ErrHandling>(reporting, handling);
}

int32_t DriverThroughHost::dqGetConfig(int32_t infoType, int32_t board, int32_t devNum,
                                       int32_t item, int32_t& value) {
    return ask<hostproto::Entry::GetConfig>(infoType, board, devNum, item, &value);
}

int32_t DriverThroughHost::dqAIn(int32_t board, int32_t channel, int32_t range, int32_t& value) {
    return ask<hostproto::Entry::AIn>(board, channel, range, &value);
}

int32_t DriverThroughHost::dqAIn32(int32_t board, int32_t channel, int32_t range, int32_t& value,
                                   int32_t options) {
    return ask<hostproto::Entry::AIn32>(board, channel, range, &value, options);
}

int32_t DriverThroughHost::dqAOut(int32_t board, int32_t channel, int32_t range, int32_t value) {
    return ask<hostproto::Entry::AOut>(board, channel, range, value);
}

int32_t DriverThroughHost::dqVIn(int32_t board, int32_t channel, int32_t range, float& volts,
                                 int32_t options) {
    return ask<hostproto::Entry::VIn>(board, channel, range, &volts, options);
}

int32_t DriverThroughHost::dqSetTrigger(int32_t board, int32_t trigType, int32_t lowThreshold,
                                        int32_t highThreshold) {
    return ask<hostproto::Entry::SetTrigger>(board, trigType, lowThreshold, highThreshold);
}

int32_t DriverThroughHost::dqDaqSetTrigger(int32_t board, int32_t trigSource, int32_t trigSense,
                                           int32_t trigChan, int32_t chanType, int32_t range,
                                           float level, float variance, int32_t trigEvent) {
    return ask<hostproto::Entry::DaqSetTrigger>(board, trigSource, trigSense, trigChan, chanType,
                                                range, level, variance, trigEvent);
}

int32_t DriverThroughHost::dqDisableEvent(int32_t board, int32_t eventType) {
    return ask<hostproto::Entry::DisableEvent>(board, eventType);
}

void DriverThroughHost::askVIn(int32_t board, int32_t channel, int32_t range, int32_t options,
                               quint64 reading) {
    // A reading comes after the start-up, whoever forgot to say it was over.
    if (startUpTook_.isValid())
        startUpDone();
    // A library still inside a reading of an earlier run must not answer into this one. Where
    // its own window waits for the user, the new run waits for that.
    if (onTheWire_ && libraryWindow_) {
        tellFailure(reading, heldByLibraryWindow());
        return;
    }
    // Where the window has just closed, its late answer comes next: this reading is asked of
    // the same host once it has come (or of a fresh one once the grace is over), rather than a
    // fresh host replacing the one about to answer. The window goes on meanwhile.
    if (onTheWire_ && onTheWire_->dropped && onTheWire_->answerNext) {
        heldReading_ = HeldReading{board, channel, range, options, reading};
        return;
    }
    if (onTheWire_)
        graceOver();
    if (std::exchange(untold_, false)) {
        tellFailure(reading, failure_);
        return;
    }
    if (!process_) {
        // A fresh host: the start-up calls again, what they report unshown.
        const QScopedValueRollback quiet(quiet_, true);
        const bool started = startHost(StartBoundMs);
        if (started && revision_) {
            float revision = *revision_;
            dqDeclareRevision(revision);
        }
        if (started && errHandling_)
            dqErrHandling(errHandling_->first, errHandling_->second);
    }
    if (!process_) {
        tellFailure(reading, failure_);
        return;
    }
    float volts = 0.0f;
    if (!send(
            hostproto::Entry::VIn,
            hostproto::CallOf<hostproto::Entry::VIn>::words(board, channel, range, &volts, options),
            reading)) {
        // lose() has told the reading, or will once the host's end is known.
        return;
    }
    takeQuickAnswer();
}

void DriverThroughHost::takeQuickAnswer() {
    // Waited for only as long as the tick can spare; a slower answer comes from the event loop.
    const QDeadlineTimer deadline(QuickAnswerMs);
    std::vector<std::uint8_t> frame;
    while (process_ && awaitsReading() && !deadline.hasExpired())
        if (!receiveOne(frame, int(deadline.remainingTime())))
            return;
}

void DriverThroughHost::askHeldReading() {
    if (const auto held = std::exchange(heldReading_, std::nullopt))
        askVIn(held->board, held->channel, held->range, held->options, held->reading);
}

void DriverThroughHost::askHeldReadingSoon() {
    // From the event loop, not from inside the frame or the timer that let it go.
    if (heldReading_)
        heldReadingDue_.start();
}

void DriverThroughHost::dropVIn() {
    if (heldReading_) {
        heldReading_.reset();
        return;
    }
    if (!awaitsReading())
        return;
    onTheWire_->dropped = true;
    grace_.start();
}
