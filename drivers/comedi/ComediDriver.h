// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "ComediLib.h"

#include "DriverReport.h"

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace dqcomedi {

// The driver's status codes. 0 is success; the codes both boards share mean the same thing
// as on the simulated board.
enum ComediStatus : int32_t {
    Ok = 0,
    BadBoard = 1,      // a negative board number, or /dev/comedi<board> cannot be opened
    BadConfigItem = 2, // dqGetConfig: an info type, device or item this driver does not know
    BadChannel = 3,    // a channel outside 0 .. count-1 of the subdevice
    BadRange = 4,      // a range code the channel has no matching range for
    BadEvent = 5,      // dqDisableEvent: events are not offered
    BadTrigger = 6,    // dqSetTrigger, dqDaqSetTrigger: triggers are not offered
    IoFailed = 7,      // comedilib refused the reading or the write
    NullArgument = 8,  // a by-reference argument that points nowhere
    NoSubdevice = 9,   // the board has no analog input (or output) subdevice
    BadOption = 10,    // dqAIn32, dqVIn: options other than 0
    BadValue = 11,     // dqAOut: a value outside 0 .. maxdata
    BadReference = 12, // the input reference asked for is unknown or not offered by the input
};

// The ten entry points over a Comedi device: board b is /dev/comedi<b> (board 0 may be given
// another device file), opened on first use and kept open until the driver goes or the device
// goes away: a device that answers ENODEV (a USB board unplugged, its driver unloaded) is closed
// and forgotten with its setting and calibration, so the next call opens it afresh. Only the
// first analog input and the first analog output subdevice are used. The analog inputs are read
// against the reference asked for, or by default against ground where the input offers it. While
// the first value of the error-handling pair is non-zero, every non-zero status is described in one
// line on `diag` and handed to the program's report handler. A board that is missing or has no
// analog subdevice while the driver is silenced is told once reporting resumes: silenced probing
// then ends in 0 channels, and the user still learns which device failed and why.
//
// dqAIn and dqAIn32 accept a range code only where the channel has exactly that range, which
// is how a silenced caller learns the board's ranges. dqVIn reads any code of a unit the
// channel has: in the exact range, else in the smallest range covering the code's limits,
// else, where the channel's ranges of that unit are all unipolar, in the smallest holding the
// code's positive half, else in the widest. While reporting, a reading in another range than the
// code's own, a missing calibration and a calibration without a setting for the range are each told
// once on `diag`, as notes: the call still succeeds.
class ComediDriver {
public:
    // `board0Device`: the device file of board 0 when not empty, in place of /dev/comedi0.
    // `inputReference`: "ground", "common", "diff" or "other", the reference every analog input
    // is read against; empty for the default. Another word, or a reference an input lacks, has
    // every call on that input refused.
    ComediDriver(ComediLib& lib, std::ostream& diag, std::string board0Device = {},
                 std::string inputReference = {});
    ~ComediDriver();
    ComediDriver(const ComediDriver&) = delete;
    ComediDriver& operator=(const ComediDriver&) = delete;

    int32_t dqDeclareRevision(float& revision);
    int32_t dqErrHandling(int32_t reporting, int32_t handling);
    int32_t dqGetConfig(int32_t infoType, int32_t board, int32_t devNum, int32_t item,
                        int32_t& value);
    int32_t dqAIn(int32_t board, int32_t channel, int32_t range, int32_t& value);
    int32_t dqAIn32(int32_t board, int32_t channel, int32_t range, int32_t& value, int32_t options);
    int32_t dqAOut(int32_t board, int32_t channel, int32_t range, int32_t value);
    int32_t dqVIn(int32_t board, int32_t channel, int32_t range, float& volts, int32_t options);
    int32_t dqSetTrigger(int32_t board, int32_t trigType, int32_t lowThreshold,
                         int32_t highThreshold);
    int32_t dqDaqSetTrigger(int32_t board, int32_t trigSource, int32_t trigSense, int32_t trigChan,
                            int32_t chanType, int32_t range, float level, float variance,
                            int32_t trigEvent);
    int32_t dqDisableEvent(int32_t board, int32_t eventType);

    // For an entry point called with a null by-reference argument.
    int32_t nullArgument(const char* entry);

    // dqSetReportHandler: where the driver's reports go besides `diag`.
    int32_t setReportHandler(DqReportHandler handler, void* context);

private:
    struct Board {
        int32_t number = 0;
        std::string path;
        comedi_t* device = nullptr;
        int input = -1;                     // first analog input subdevice, -1 when there is none
        int output = -1;                    // first analog output subdevice
        int calibrationSubdevice = -1;      // caldacs of a board calibrated in hardware
        std::optional<int32_t> outputRange; // code of the last accepted dqAOut
        bool calibrationLoaded = false;
        std::string calibrationPath;
        comedi_calibration_t* calibration = nullptr;
        // Channel, range and reference the input was last read with: a change means a new
        // calibration to apply and an input to let settle.
        std::optional<std::tuple<unsigned, unsigned, unsigned>> inputSetting;
        std::string calibrationNote; // why the input setting in use reads nominally
        // The last dqVIn's channel, code and range, to tell a covering range once per change.
        std::optional<std::tuple<unsigned, int32_t, unsigned>> lastReading;
    };

    // One channel of a subdevice with the Comedi range a code was matched to.
    struct Channel {
        Board* board = nullptr;
        unsigned subdevice = 0;
        unsigned channel = 0;
        unsigned range = 0;
        bool exact = true; // the range is the code's own, not one covering it
        double toCodeUnit = 1;
        comedi_range limits{};
        lsampl_t maxData = 0;
        int flags = 0; // the subdevice's SDF_* flags, -1 when comedilib could not tell
        unsigned aref = AREF_GROUND;
    };

    // The open board, or nullptr after reporting why there is none.
    Board* openBoard(const char* entry, int32_t board, int32_t& status);
    // Board, subdevice, channel and range of an analog call checked in that order; nothing
    // when one is refused, with `status` saying why (already reported).
    // With `covering`, a code without an exact range takes the covering one (see above).
    std::optional<Channel> findChannel(const char* entry, int32_t board, bool output,
                                       int32_t channel, int32_t code, int32_t& status,
                                       bool covering = false);
    // The reference asked for the analog input, or nothing when the board's input offers it:
    // then `status` says why (already reported). `flags` are the input's SDF_* flags.
    bool inputReferenceRefused(const char* entry, const Board& board, int flags, int32_t& status);
    // Why comedilib refused to read or write the channel, in the user's terms; closes and
    // forgets the board when its device is gone. `channel.board` is dangling afterwards.
    std::string failure(const std::string& doing, const Channel& channel, bool output);
    // True when the device of the board has gone away (ENODEV, or EIO from a device that
    // answers ENODEV since).
    bool deviceGone(const Board& board, int error);
    void forgetBoard(int32_t number);
    // Applies a hardware calibration for the channel's setting; the note to tell when there is
    // none to apply.
    std::string applyHardwareCalibration(const Channel& channel);
    bool loadCalibration(Board& board);
    int32_t readRaw(const char* entry, const Channel& channel, lsampl_t& raw);
    // One raw reading of an analog input: the channel is found, the options checked and the
    // channel read; Ok, or the refusal (already reported).
    int32_t readInput(const char* entry, int32_t board, int32_t channel, int32_t range,
                      int32_t options, std::optional<Channel>& found, lsampl_t& raw,
                      bool covering = false);
    double toPhysical(Channel& channel, lsampl_t raw);
    std::optional<comedi_polynomial_t> softCalibration(Channel& channel);
    int32_t refuse(const char* entry, int32_t status, const std::string& what);
    // As refuse, for a fault of the board rather than of the request: held back while silenced.
    int32_t refuseBoard(const char* entry, int32_t status, const std::string& what);
    std::string comediError();
    // A note on `diag`, told once while reporting; nothing while silenced.
    void note(const std::string& what);
    std::string describeChannel(const Channel& channel) const;

    ComediLib& lib_;
    std::ostream& diag_;
    std::string board0Device_;
    std::string inputReference_;        // as asked for
    std::optional<unsigned> inputAref_; // the AREF_* of it; nothing for the default or a bad word
    dqreport::Reporter reporter_;
    std::set<std::string> notesTold_;
    std::map<int32_t, Board> boards_;
};

} // namespace dqcomedi
