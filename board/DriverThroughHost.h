// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "board/ChannelToHost.h"
#include "board/DriverApi.h"
#include "board/HeldDeadline.h"
#include "link/EntryCalls.h"
#include "link/Protocol.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

// The driver library in the board host, a process of our own beside the program: every call
// goes to the host and its answer comes back over the channel, so that a library that crashes
// or hangs takes the host with it and never the window.
//
// Start-up calls (revision, error handling, discovery's probes) wait for their answer, each for
// at most CallBoundMs, and the whole start-up, from the host's start to startUpDone(), for at
// most StartUpBoundMs; frames that keep coming extend neither. The tick's reading does not
// wait for long: askVIn sends it and takes an answer that comes within QuickAnswerMs; a later
// one is taken from the event loop when it comes, a bounded number of frames at a time, so that
// a library that floods the channel never keeps input, repaints and timers from their turn.
// The host's end is told by its process, not by the channel, which a child of the library's
// may hold open. A host that ends, or sends anything that is not a valid frame of the answer
// expected, is ended with its whole process group and told of as a library that stopped
// working; the next reading of a later run starts a fresh host, which is given the start-up
// calls' revision and error handling again, silently, before it reads.
//
// While the library shows a window of its own inside a call (its own error box, which waits
// for the user), the host is never ended and no deadline runs: a reading waited for is told
// so at once and its late answer dropped, a reading asked meanwhile is told the same, and a
// start-up call waits for as long as the box is up. Once the box is gone its late answer comes
// next: a reading asked before it has come is held back and asked of the same host when it has,
// so that the host about to answer is kept.
//
// What it records is the channel's: the one call on it, which every frame is checked against,
// and the deadlines of the host (the start-up's, a start-up call's, the grace of a dropped
// reading, a closed channel's). How long a reading may take is the run's to say: once it has
// stopped waiting and dropped the reading, the grace ends a host still inside it.
class DriverThroughHost : public QObject, public DriverApi {
    Q_OBJECT
public:
    // How long the host may take to load the library, and to answer a start-up call.
    static constexpr int StartBoundMs = 5000;
    static constexpr int CallBoundMs = 5000;
    // How long the whole start-up may take, every call of it together: enough for a slow
    // board on USB, never the sum of every call's own bound.
    static constexpr int StartUpBoundMs = 30000;
    // A start-up that has taken this long says that the program waits for the library.
    static constexpr int NoticeAfterMs = 2000;
    // How long a host that closed its end of the channel may take to end before it is taken
    // for one that sent what is not its own.
    static constexpr int EndBoundMs = 500;
    // The most frames taken from the channel in one turn of the event loop.
    static constexpr int FramesPerTurn = 64;
    // How long the library may stay inside a reading that is no longer wanted before its host
    // is ended.
    static constexpr int GraceMs = 2000;
    // How long askVIn waits for a reading's answer before it leaves it to the event loop: a
    // board that answers at once is then taken in the tick's own turn of the event loop, which
    // under Wine saves a second turn and its trips to the wineserver on every reading.
    static constexpr int QuickAnswerMs = 5;

    // Shows (true) or hides (false) the notice that the program waits for the board's library.
    using Notice = std::function<void(bool shown)>;

    // Starts the host beside the program in `programDir` and waits, at most `boundMs`, until it
    // has loaded the library; the start-up has begun. Null when it could not: `error` then
    // says why in the window's words, and `exitStatus` is what the program ends with. `notice`
    // is shown once the start-up has taken NoticeAfterMs, and hidden when it ends.
    static std::unique_ptr<DriverThroughHost> start(const std::filesystem::path& programDir,
                                                    QString& error, int& exitStatus,
                                                    int boundMs = StartBoundMs, Notice notice = {});
    ~DriverThroughHost() override;

    // The library's file, as the host found it.
    QString fileName() const { return fileName_; }
    bool handsOverReports() const { return handsOverReports_; }
    // How long a start-up call may take from now on (CallBoundMs unless told).
    void setCallBound(int ms) { callBoundMs_ = ms; }
    // How long the rest of the start-up may take, from now (StartUpBoundMs from the start
    // unless told).
    void setStartUpBound(int ms);
    // The start-up calls are over: their deadline and the notice with it.
    void startUpDone();
    // The running host; null between a host's end and the next reading.
    ChannelToHost* process() const { return process_.get(); }

    int32_t dqDeclareRevision(float& revision) override;
    int32_t dqErrHandling(int32_t reporting, int32_t handling) override;
    int32_t dqGetConfig(int32_t infoType, int32_t board, int32_t devNum, int32_t item,
                        int32_t& value) override;
    int32_t dqAIn(int32_t board, int32_t channel, int32_t range, int32_t& value) override;
    int32_t dqAIn32(int32_t board, int32_t channel, int32_t range, int32_t& value,
                    int32_t options) override;
    int32_t dqAOut(int32_t board, int32_t channel, int32_t range, int32_t value) override;
    int32_t dqVIn(int32_t board, int32_t channel, int32_t range, float& volts,
                  int32_t options) override;
    int32_t dqSetTrigger(int32_t board, int32_t trigType, int32_t lowThreshold,
                         int32_t highThreshold) override;
    int32_t dqDaqSetTrigger(int32_t board, int32_t trigSource, int32_t trigSense, int32_t trigChan,
                            int32_t chanType, int32_t range, float level, float variance,
                            int32_t trigEvent) override;
    int32_t dqDisableEvent(int32_t board, int32_t eventType) override;

    void askVIn(int32_t board, int32_t channel, int32_t range, int32_t options,
                quint64 reading) override;
    void dropVIn() override;

    // One frame from the host, as the channel gave it, handled as any other: the reader the
    // fuzz test feeds. False when it ended the host.
    bool takeFrame(const std::vector<std::uint8_t>& frame);

private:
    explicit DriverThroughHost(std::filesystem::path programDir);

    // A fresh host with the library loaded; false, with failure_ set, when it could not.
    bool startHost(int boundMs);
    // The entry point `Code` called through the host with dqw32.h's own arguments (a pointer
    // for the by-reference one, which gets what the library wrote); NoAnswer, and the pointer's
    // value untouched, when the host could not answer.
    template <hostproto::Entry Code, typename... Arguments> int32_t ask(Arguments... arguments);
    // Sends a call and waits for its answer; nothing, with the failure told, when the host
    // could not give it.
    std::optional<hostproto::Answer> call(hostproto::Entry entry,
                                          const hostproto::ArgumentWords& arguments);
    std::optional<hostproto::Answer> sendAndWait(hostproto::Entry entry,
                                                 const hostproto::ArgumentWords& arguments);
    // Sends a call, for the run's reading `reading` or (0) a start-up call's own wait; its id,
    // or nothing when the host is gone.
    std::optional<std::uint32_t>
    send(hostproto::Entry entry, const hostproto::ArgumentWords& arguments, quint64 reading = 0);
    // The call on the channel is a reading the run still waits for.
    bool awaitsReading() const;
    void tellReport(const std::string& text);
    // Waits for the next frame until `deadline`, or until the start-up's own deadline,
    // whichever comes first, neither running while the library's own window is up; Nothing
    // once one has passed, however many frames came. While the start-up lasts, shows the notice
    // when it is due and keeps it painted.
    ChannelToHost::Receipt await(std::vector<std::uint8_t>& frame, HeldDeadline& deadline);
    // Why a start-up wait ran out: the whole start-up's deadline, or `own`.
    QString outOfTime(const QString& own) const;
    void showNoticeWhenDue();
    // Some of what is waiting on the channel, taken without waiting; the event loop comes
    // back for the rest.
    void drain();
    // Takes one frame, waiting up to `waitMs` for it: whether more may be taken now.
    bool receiveOne(std::vector<std::uint8_t>& frame, int waitMs);
    // The reading just asked, taken if it comes within QuickAnswerMs.
    void takeQuickAnswer();
    // The reading held back until the late answer before it has come, asked now, or soon from
    // the event loop.
    void askHeldReading();
    void askHeldReadingSoon();
    // The host ended or is of no more use: `why` is what the window is told.
    void lose(const QString& why);
    // The channel's end: the host is ending, or closed its end and goes on.
    void hostClosed();
    // The host's process ended, or the time for it to end after it closed its end is over.
    void hostGone();
    // Tells how the host ended, waiting up to `ms` for its end; one still running is ended.
    void hostGoneWithin(int ms);
    // The host, killed or ended, put aside for the event loop to destroy.
    void retire();
    void graceOver();
    void libraryWindow(bool shown);

    std::filesystem::path programDir_;
    std::unique_ptr<ChannelToHost> process_;
    QString fileName_;
    bool handsOverReports_ = false;
    QString failure_;
    // How the first host's start failed: the host's own message and status, or a library that
    // crashed or hung while it loaded.
    std::optional<int> notLoaded_;
    bool loadBroke_ = false;
    // A fresh host is given the start-up calls again: what they report or fail is not told.
    bool quiet_ = false;
    std::uint32_t nextId_ = 1;
    int callBoundMs_ = CallBoundMs;

    // The start-up calls a fresh host is given again.
    std::optional<float> revision_;
    std::optional<std::pair<int32_t, int32_t>> errHandling_;

    // The one call on the channel: a start-up call (reading 0) or the run's reading by its
    // number, until the run drops it (its answer is then thrown away, and its host ended after
    // the grace).
    struct OnTheWire {
        std::uint32_t id = 0;
        quint64 reading = 0;
        bool dropped = false;
        // Dropped while the library's own window was up, which has closed: the answer comes
        // next.
        bool answerNext = false;
    };
    std::optional<OnTheWire> onTheWire_;
    // The host ended while no reading was on its way: the next reading is told how.
    bool untold_ = false;
    // A start-up call's answer, once it came.
    std::optional<hostproto::Answer> answer_;
    QTimer grace_;
    // The library shows a window of its own inside the call on its way.
    bool libraryWindow_ = false;
    // A reading asked while the late answer the library's closed window announced was still to
    // come: asked once it has come.
    struct HeldReading {
        int32_t board = 0;
        int32_t channel = 0;
        int32_t range = 0;
        int32_t options = 0;
        quint64 reading = 0;
    };
    std::optional<HeldReading> heldReading_;
    QTimer heldReadingDue_;
    // Started when the host closed its end of the channel and had not ended yet.
    QTimer endBound_;
    // A start-up call, or the host's start, waits for its frames: the event loop's own
    // reading of the channel keeps out.
    bool waiting_ = false;

    // The start-up's deadline and its notice, this driver's alone.
    HeldDeadline startUp_;
    int startUpBoundMs_ = StartUpBoundMs;
    QElapsedTimer startUpTook_;
    Notice notice_;
    bool noticeShown_ = false;
};
