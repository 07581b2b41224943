// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "board/DriverThroughHost.h"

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

} // namespace

DriverThroughHost::DriverThroughHost(std::filesystem::path programDir)
    : programDir_(std::move(programDir)) {
    grace_.setSingleShot(true);
    grace_.setInterval(GraceMs);
    connect(&grace_, &QTimer::timeout, this, &DriverThroughHost::graceOver);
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
    asked_.reset();
    answered_ = nullptr;
    dropped_ = false;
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
            reports_.add(report->text.c_str());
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
    asked_.reset();
    dropped_ = false;
    libraryWindow_ = false;
    if (VInAnswered answered = std::exchange(answered_, nullptr)) {
        VInAnswer answer;
        answer.status = NoAnswer;
        answer.lost = why;
        answered(answer);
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
    if (dropped_ && process_ && !libraryWindow_) {
        failure_.clear();
        process_->disconnect(this);
        process_->kill();
        retire();
        asked_.reset();
        dropped_ = false;
    }
}

void DriverThroughHost::heldByLibraryWindow(const VInAnswered& answered) {
    VInAnswer answer;
    answer.status = NoAnswer;
    answer.lost = QStringLiteral("La biblioteca del conversor muestra un mensaje propio.");
    answered(answer);
}

void DriverThroughHost::libraryWindow(bool shown) {
    libraryWindow_ = shown;
    if (shown) {
        grace_.stop();
        // The run cannot wait for the user: it stops, and the reading's late answer is
        // dropped.
        if (VInAnswered answered = std::exchange(answered_, nullptr)) {
            dropped_ = true;
            heldByLibraryWindow(answered);
        }
    } else if (dropped_) {
        announced_ = asked_;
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
        reports_.add(report->text.c_str());
        return true;
    }
    // Only from inside a call.
    if (const auto* window = std::get_if<hostproto::LibraryWindow>(&*message); window && asked_) {
        libraryWindow(window->shown);
        return true;
    }
    const auto* answer = std::get_if<hostproto::Answer>(&*message);
    // Only the answer to the one call on its way is expected.
    if (answer == nullptr || !asked_ || answer->id != *asked_) {
        lose(brokenFrame());
        return false;
    }
    asked_.reset();
    libraryWindow_ = false;
    if (std::exchange(dropped_, false)) {
        grace_.stop();
        return true;
    }
    if (VInAnswered answered = std::exchange(answered_, nullptr)) {
        VInAnswer reading;
        reading.status = answer->status;
        reading.volts = hostproto::bitsFloat(answer->written);
        answered(reading);
    } else {
        answer_ = *answer;
    }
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
                                                     const hostproto::ArgumentWords& arguments) {
    if (!process_)
        return std::nullopt;
    hostproto::Call call;
    call.id = nextId_++;
    call.entry = entry;
    call.arguments = arguments;
    if (!process_->send(hostproto::encode(call))) {
        hostClosed();
        return std::nullopt;
    }
    asked_ = call.id;
    return call.id;
}

std::optional<hostproto::Answer>
DriverThroughHost::call(hostproto::Entry entry, const hostproto::ArgumentWords& arguments) {
    // A call while a reading is on its way waits for it no more: start-up calls come before
    // any run.
    if (asked_)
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

ReportLines DriverThroughHost::takeReports() {
    return reports_.take();
}

void DriverThroughHost::askVIn(int32_t board, int32_t channel, int32_t range, int32_t options,
                               VInAnswered answered) {
    // A reading comes after the start-up, whoever forgot to say it was over.
    if (startUpTook_.isValid())
        startUpDone();
    // A library still inside a reading of an earlier run must not answer into this one. Where
    // its own window waits for the user, the new run waits for that; where the window has
    // just closed, for the answer that follows it.
    if (asked_ && dropped_ && announced_ == asked_)
        awaitAnnouncedAnswer();
    if (asked_ && libraryWindow_) {
        heldByLibraryWindow(answered);
        return;
    }
    if (asked_)
        graceOver();
    if (std::exchange(untold_, false)) {
        VInAnswer answer;
        answer.status = NoAnswer;
        answer.lost = failure_;
        answered(answer);
        return;
    }
    if (!process_) {
        // A fresh host: the start-up calls again, what they report unshown.
        const bool started = startHost(StartBoundMs);
        if (started && revision_) {
            float revision = *revision_;
            dqDeclareRevision(revision);
        }
        if (started && errHandling_)
            dqErrHandling(errHandling_->first, errHandling_->second);
        reports_.take();
        if (!process_) {
            VInAnswer answer;
            answer.status = NoAnswer;
            answer.lost = failure_;
            answered(answer);
            return;
        }
    }
    answered_ = std::move(answered);
    float volts = 0.0f;
    if (!send(hostproto::Entry::VIn, hostproto::CallOf<hostproto::Entry::VIn>::words(
                                         board, channel, range, &volts, options))) {
        // lose() has answered, or will once the host's end is known.
        return;
    }
    takeQuickAnswer();
}

void DriverThroughHost::takeQuickAnswer() {
    // Waited for only as long as the tick can spare; a slower answer comes from the event loop.
    const QDeadlineTimer deadline(QuickAnswerMs);
    std::vector<std::uint8_t> frame;
    while (process_ && answered_ && !deadline.hasExpired())
        if (!receiveOne(frame, int(deadline.remainingTime())))
            return;
}

void DriverThroughHost::awaitAnnouncedAnswer() {
    // The host sends it right after the window's end, which may have come alone: the host
    // that is about to answer is kept, rather than ended as one still inside the reading.
    const QDeadlineTimer deadline(std::max(grace_.remainingTime(), 0));
    std::vector<std::uint8_t> frame;
    while (process_ && dropped_ && !libraryWindow_ && !deadline.hasExpired())
        if (!receiveOne(frame, int(deadline.remainingTime())))
            return;
}

void DriverThroughHost::dropVIn() {
    if (!asked_ || !answered_)
        return;
    answered_ = nullptr;
    dropped_ = true;
    grace_.start();
}
