// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "ComediDriver.h"

#include "RangeCodes.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace dqcomedi {

namespace {

// dqGetConfig's info type and device for the board's own items, the only ones there are.
constexpr int32_t BoardInfo = 2;
constexpr int32_t BoardItself = 0;

// The items dqGetConfig answers: the counts as they stand, the resolutions in bits, and the range
// in use as a range code, not as a Comedi range index.
enum ConfigItem : int32_t {
    InputChannelCount = 7,
    OutputChannelCount = 13,
    OutputRangeInUse = 114,
    InputResolution = 291,
    OutputResolution = 292,
};

// Single-ended against ground where the subdevice can, as a board wired for one potential
// usually is; otherwise the first reference it offers.
unsigned ChooseAref(int flags) {
    // Negative flags mean comedilib could not tell them. As a signed number -1 has every bit set,
    // so the sign is tested before a flag is looked at.
    if (flags < 0 || (flags & SDF_GROUND) != 0) {
        return AREF_GROUND;
    }
    if ((flags & SDF_COMMON) != 0) {
        return AREF_COMMON;
    }
    if ((flags & SDF_DIFF) != 0) {
        return AREF_DIFF;
    }
    if ((flags & SDF_OTHER) != 0) {
        return AREF_OTHER;
    }
    // Flags that name no reference at all end here, with ground as the fallback.
    return AREF_GROUND;
}

const char* KindName(bool output) {
    return output ? "analog output" : "analog input";
}

// The references DQCOMEDI_AREF names, in the order of their AREF_* values.
struct NamedReference {
    // The word is what the user types and what the refusal lists as offered; the name is the
    // wording for the reference that is missing.
    const char* word;
    int flag;
    const char* name;
};
// The index in this table is passed to comedilib as the AREF_* value: "diff" stands at index 2,
// which is AREF_DIFF. Reordering the rows would read inputs against the wrong reference.
constexpr NamedReference References[] = {{"ground", SDF_GROUND, "ground"},
                                         {"common", SDF_COMMON, "common"},
                                         {"diff", SDF_DIFF, "differential"},
                                         {"other", SDF_OTHER, "other"}};
// Used to tell a subdevice that names some references, but not the one asked for, from one that
// names none.
constexpr int AnyReference = SDF_GROUND | SDF_COMMON | SDF_DIFF | SDF_OTHER;

const char* const GoneHint = " (the device has gone away, unplugged or its driver unloaded: it is "
                             "opened afresh on the next call)";

} // namespace

ComediDriver::ComediDriver(ComediLib& lib, std::ostream& diag, std::string board0Device,
                           std::string inputReference)
    : lib_(lib), diag_(diag), board0Device_(std::move(board0Device)),
      inputReference_(std::move(inputReference)), reporter_(diag) {
    // A word that matches no row leaves inputAref_ empty while inputReference_ keeps the text.
    // inputReferenceRefused tells a bad word from the default by that pair, so the constructor
    // itself reports nothing.
    for (unsigned aref = 0; aref < std::size(References); ++aref) {
        if (inputReference_ == References[aref].word) {
            inputAref_ = aref;
        }
    }
}

// The driver owns the device handles and the parsed calibrations held in boards_. The library
// passed in must outlive it, as both are released through lib_ here.
ComediDriver::~ComediDriver() {
    for (auto& [number, board] : boards_) {
        // The pointer stays null for a board whose calibration was never asked for or could not be
        // parsed.
        if (board.calibration != nullptr) {
            lib_.cleanupCalibration(board.calibration);
        }
        lib_.close(board.device);
    }
}

// Any revision is accepted, and the caller's variable is left as it was.
int32_t ComediDriver::dqDeclareRevision(float& /*revision*/) {
    return Ok;
}

int32_t ComediDriver::dqErrHandling(int32_t reporting, int32_t /*handling*/) {
    // The handling value would ask a driver to end the program on an error; this one always
    // returns the status and leaves that to the caller.
    reporter_.setReporting(reporting);
    return Ok;
}

int32_t ComediDriver::dqGetConfig(int32_t infoType, int32_t board, int32_t devNum, int32_t item,
                                  int32_t& value) {
    const char* entry = "dqGetConfig";
    int32_t status = Ok;
    // The board is opened before the other arguments are looked at, so a missing board is told as
    // such even when the item is wrong too.
    Board* open = openBoard(entry, board, status);
    if (open == nullptr) {
        return status;
    }
    if (infoType != BoardInfo || devNum != BoardItself) {
        return refuse(entry, BadConfigItem,
                      "info type " + std::to_string(infoType) + ", device " +
                          std::to_string(devNum) + " not known (only 2, 0)");
    }

    bool output = false;
    // This first switch only settles the direction and turns unknown items away, before the
    // subdevice is queried. The second one fetches the value, and can rely on the item being one
    // of the five.
    switch (item) {
    case InputChannelCount:
    case InputResolution:
        break;
    case OutputChannelCount:
    case OutputResolution:
    case OutputRangeInUse:
        output = true;
        break;
    default:
        return refuse(entry, BadConfigItem, "config item " + std::to_string(item) + " not known");
    }
    const int subdevice = output ? open->output : open->input;
    if (subdevice < 0) {
        return refuseBoard(entry, NoSubdevice,
                           open->path + " has no " + KindName(output) + " subdevice");
    }
    const auto sub = static_cast<unsigned>(subdevice);
    // An input that cannot be read as asked has no channels to offer.
    if (!output && !inputReference_.empty() &&
        inputReferenceRefused(entry, *open, lib_.subdeviceFlags(open->device, sub), status)) {
        return status;
    }

    switch (item) {
    case InputChannelCount:
    case OutputChannelCount: {
        const int count = lib_.channelCount(open->device, sub);
        // A negative count is comedilib's failure, while 0 is passed on as a valid answer.
        if (count < 0) {
            return refuse(entry, IoFailed, "channel count of " + open->path + ": " + comediError());
        }
        value = count;
        return Ok;
    }
    case InputResolution:
    case OutputResolution: {
        // The resolution is taken from channel 0 and stands for the whole subdevice. A maxdata of
        // 0 is how comedilib reports a failure here.
        const lsampl_t maxData = lib_.maxData(open->device, sub, 0);
        if (maxData == 0) {
            return refuse(entry, IoFailed, "resolution of " + open->path + ": " + comediError());
        }
        // The largest raw value becomes a number of bits: 4095 gives 12 and 65535 gives 16.
        value = static_cast<int32_t>(std::bit_width(maxData));
        return Ok;
    }
    default: // OutputRangeInUse
        break;
    }

    // A Comedi output has no range of its own between writes: the one in use is the range of
    // the last write, and before any write the channel's first range.
    if (open->outputRange) {
        // One value is kept for the board, whichever output channel was written last. It is
        // already a range code, as dqAOut stored it, so it needs no conversion.
        value = *open->outputRange;
        return Ok;
    }
    const comedi_range* first = lib_.range(open->device, sub, 0, 0);
    if (first == nullptr) {
        return refuse(entry, IoFailed, "output range of " + open->path + ": " + comediError());
    }
    // A Comedi range can have limits that no range code stands for; the caller then gets a refusal
    // naming those limits, and value is left alone.
    const auto code = CodeOfRange(*first);
    if (!code) {
        return refuse(entry, BadConfigItem,
                      "output range " + DescribeLimits(first->min, first->max, first->unit) +
                          " of " + open->path + " has no range code");
    }
    value = *code;
    return Ok;
}

// Shared by dqAIn, dqAIn32 and dqVIn. The matched channel is handed back in found because dqVIn
// needs its limits and maxData to convert the raw value.
int32_t ComediDriver::readInput(const char* entry, int32_t board, int32_t channel, int32_t range,
                                int32_t options, std::optional<Channel>& found, lsampl_t& raw,
                                bool covering) {
    int32_t status = Ok;
    found = findChannel(entry, board, false, channel, range, status, covering);
    if (!found) {
        return status;
    }
    // Options are checked after the channel and range, so a call with both a bad channel and bad
    // options gets BadChannel. Nothing has been converted yet at this point.
    if (options != 0) {
        return refuse(entry, BadOption, "options " + std::to_string(options) + " not offered");
    }
    return readRaw(entry, *found, raw);
}

// Covering is left at its default of false, so a range the channel does not have is refused with
// BadRange. The caller's value is written only on success.
int32_t ComediDriver::dqAIn(int32_t board, int32_t channel, int32_t range, int32_t& value) {
    std::optional<Channel> found;
    lsampl_t raw = 0;
    const int32_t status = readInput("dqAIn", board, channel, range, 0, found, raw);
    if (status == Ok) {
        value = static_cast<int32_t>(raw);
    }
    return status;
}

// Differs from dqAIn only in passing the caller's options on, which readInput refuses unless they
// are 0.
int32_t ComediDriver::dqAIn32(int32_t board, int32_t channel, int32_t range, int32_t& value,
                              int32_t options) {
    std::optional<Channel> found;
    lsampl_t raw = 0;
    const int32_t status = readInput("dqAIn32", board, channel, range, options, found, raw);
    if (status == Ok) {
        value = static_cast<int32_t>(raw);
    }
    return status;
}

// Writes one raw value. The range must be exactly one the channel has, since a covering range
// would put out another potential for the same raw value.
int32_t ComediDriver::dqAOut(int32_t board, int32_t channel, int32_t range, int32_t value) {
    const char* entry = "dqAOut";
    int32_t status = Ok;
    const auto found = findChannel(entry, board, true, channel, range, status);
    if (!found) {
        return status;
    }
    // The sign is tested before the cast, as -1 would turn into 4294967295. With a maxData of
    // 4095, 4095 is written and 4096 is refused.
    if (value < 0 || static_cast<lsampl_t>(value) > found->maxData) {
        return refuse(entry, BadValue,
                      "value " + std::to_string(value) + " outside 0 .. " +
                          std::to_string(found->maxData));
    }
    if (lib_.dataWrite(found->board->device, found->subdevice, found->channel, found->range,
                       found->aref, static_cast<lsampl_t>(value)) < 0) {
        // The text with the channel and path is built before failure runs, which matters because
        // failure may forget the board and leave found->board dangling.
        return refuse(
            entry, IoFailed,
            failure("writing channel " + std::to_string(channel) + " of " + found->board->path,
                    *found, true));
    }
    // Remembered only once the write has succeeded, so dqGetConfig does not answer with the range
    // of a refused write.
    found->board->outputRange = range;
    return Ok;
}

// Reads one raw value with covering allowed and converts it with toPhysical. On a refusal volts
// keeps its old value.
int32_t ComediDriver::dqVIn(int32_t board, int32_t channel, int32_t range, float& volts,
                            int32_t options) {
    const char* entry = "dqVIn";
    std::optional<Channel> found;
    lsampl_t raw = 0;
    const int32_t status = readInput(entry, board, channel, range, options, found, raw, true);
    if (status != Ok) {
        return status;
    }
    // The Comedi range is kept beside the code because the same code can be matched to different
    // ranges on different channels.
    const std::tuple<unsigned, int32_t, unsigned> reading{found->channel, range, found->range};
    if (found->board->lastReading != reading) {
        found->board->lastReading = reading;
        if (!found->exact && reporter_.reporting()) {
            // Told on every change, unlike the notes: the user sees which scale a run reads.
            const auto limits = LimitsOfCode(range);
            // limits can be dereferenced untested: findChannel has already refused a code that
            // LimitsOfCode does not know.
            diag_ << "dqw32: dqVIn: range code " << range << " ("
                  << DescribeLimits(limits->min, limits->max, limits->unit) << ") is read in "
                  << describeChannel(*found);
            // For example, a code of -10 to 10 V read in a 0 to 10 V range: an input at -3 V gives
            // raw 0, which toPhysical turns into 0 V.
            if (limits->min < 0 && found->limits.min >= 0) {
                diag_ << ", where a negative potential reads 0";
            }
            diag_ << '\n';
            diag_.flush();
        }
    }
    const double value = toPhysical(*found, raw);
    // A NaN passes through the clamp in toPhysical unchanged, so it has to be caught here before
    // it reaches the caller as a potential.
    if (!std::isfinite(value)) {
        return refuse(entry, IoFailed, "reading " + std::to_string(raw) + " converts to no number");
    }
    volts = static_cast<float>(value);
    return Ok;
}

// The board is still opened, so that a missing one gives BadBoard and not BadTrigger. With a board
// present the answer is a refusal whatever the arguments.
int32_t ComediDriver::dqSetTrigger(int32_t board, int32_t /*trigType*/, int32_t /*lowThreshold*/,
                                   int32_t /*highThreshold*/) {
    const char* entry = "dqSetTrigger";
    int32_t status = Ok;
    if (openBoard(entry, board, status) == nullptr) {
        return status;
    }
    return refuse(entry, BadTrigger, "triggers are not offered: readings are taken one by one");
}

// Answers as dqSetTrigger does: the board's own fault first, then BadTrigger.
int32_t ComediDriver::dqDaqSetTrigger(int32_t board, int32_t /*trigSource*/, int32_t /*trigSense*/,
                                      int32_t /*trigChan*/, int32_t /*chanType*/, int32_t /*range*/,
                                      float /*level*/, float /*variance*/, int32_t /*trigEvent*/) {
    const char* entry = "dqDaqSetTrigger";
    int32_t status = Ok;
    if (openBoard(entry, board, status) == nullptr) {
        return status;
    }
    return refuse(entry, BadTrigger, "triggers are not offered: readings are taken one by one");
}

// The board is checked first here too, then the event type is refused whatever its number.
int32_t ComediDriver::dqDisableEvent(int32_t board, int32_t eventType) {
    const char* entry = "dqDisableEvent";
    int32_t status = Ok;
    if (openBoard(entry, board, status) == nullptr) {
        return status;
    }
    return refuse(entry, BadEvent, "event type " + std::to_string(eventType) + " not offered");
}

// Goes through refuse like other bad requests, so it is reported under the name of the entry point
// that was called.
int32_t ComediDriver::nullArgument(const char* entry) {
    return refuse(entry, NullArgument, "a by-reference argument is null");
}

// The context is handed to the reporter with the handler; this class does not look at either.
int32_t ComediDriver::setReportHandler(DqReportHandler handler, void* context) {
    reporter_.setHandler(handler, context);
    return Ok;
}

// The pointer returned leads into boards_. A std::map keeps its elements in place when others are
// added, so it stays valid until forgetBoard erases that entry.
ComediDriver::Board* ComediDriver::openBoard(const char* entry, int32_t board, int32_t& status) {
    // Turned away before a path is built, as -1 would otherwise give /dev/comedi-1.
    if (board < 0) {
        status = refuse(entry, BadBoard, "no board " + std::to_string(board));
        return nullptr;
    }
    if (const auto known = boards_.find(board); known != boards_.end()) {
        return &known->second;
    }
    // A board that failed to open is tried again on the next call: the module may be loaded,
    // or the permission granted, while the program runs.
    const std::string path = board == 0 && !board0Device_.empty()
                                 ? board0Device_
                                 : "/dev/comedi" + std::to_string(board);
    comedi_t* device = lib_.open(path);
    if (device == nullptr) {
        // The error is read straight after the failed call, before another comedilib call can
        // replace it.
        const int error = lib_.lastError();
        std::string why = "cannot open " + path + ": " + lib_.errorText(error);
        if (error == EACCES || error == EPERM) {
            why += " (the user needs to be in the device's group, iocard on Debian)";
        } else if (error == ENODEV && board == 0 && board0Device_.empty()) {
            // A legacy minor that comedi_config never set up: the board its driver found by
            // itself sits past the legacy minors.
            why += " (no board is attached to it: a board at another minor, as legacy minors "
                   "make it, is named with DQCOMEDI_DEVICE=/dev/comedi<n>)";
        }
        status = refuseBoard(entry, BadBoard, why);
        return nullptr;
    }
    Board opened;
    opened.number = board;
    opened.path = path;
    opened.device = device;
    // A search that finds nothing gives -1, and the board is opened all the same. A board with
    // outputs only is usable for dqAOut, and the refusal comes when a call needs the subdevice it
    // lacks.
    opened.input = lib_.findSubdeviceByType(device, COMEDI_SUBD_AI, 0);
    opened.output = lib_.findSubdeviceByType(device, COMEDI_SUBD_AO, 0);
    opened.calibrationSubdevice = lib_.findSubdeviceByType(device, COMEDI_SUBD_CALIB, 0);
    // Stored only after a successful open, so a failed attempt leaves no entry behind and the next
    // call starts again from the path.
    return &boards_.emplace(board, std::move(opened)).first->second;
}

// Turns the caller's numbers into what comedilib needs: subdevice, channel index, range index and
// reference. It also keeps the limits, maxData and flags that the reading, the conversion and the
// error messages use later.
std::optional<ComediDriver::Channel> ComediDriver::findChannel(const char* entry, int32_t board,
                                                               bool output, int32_t channel,
                                                               int32_t code, int32_t& status,
                                                               bool covering) {
    Board* open = openBoard(entry, board, status);
    if (open == nullptr) {
        return std::nullopt;
    }
    const int subdevice = output ? open->output : open->input;
    if (subdevice < 0) {
        status = refuseBoard(entry, NoSubdevice,
                             open->path + " has no " + KindName(output) + " subdevice");
        return std::nullopt;
    }
    Channel found;
    found.board = open;
    found.subdevice = static_cast<unsigned>(subdevice);

    // With 8 channels, 0 to 7 pass. A count of 0, or the -1 of a failed query, lets no channel
    // through.
    const int count = lib_.channelCount(open->device, found.subdevice);
    if (channel < 0 || channel >= count) {
        status = refuse(entry, BadChannel,
                        "channel " + std::to_string(channel) + " outside 0 .. " +
                            std::to_string(count - 1) + " of the " + KindName(output) + " of " +
                            open->path);
        return std::nullopt;
    }
    found.channel = static_cast<unsigned>(channel);

    // Kept apart from the later BadRange refusal: here the code means nothing to the driver, there
    // it is a known range the channel lacks.
    const auto limits = LimitsOfCode(code);
    if (!limits) {
        status = refuse(entry, BadRange, "range code " + std::to_string(code) + " names no range");
        return std::nullopt;
    }
    // The exact range first; for a covering read, else the narrowest range of the code's
    // unit that holds both its limits; else, on a channel whose ranges of that unit are all
    // unipolar, the narrowest holding the code's positive half (the negative one reads 0);
    // else the widest of that unit.
    const int ranges = lib_.rangeCount(open->device, found.subdevice, found.channel);
    // One pass over the ranges fills these candidates, and the choice among them is made
    // afterwards, so the order in which the device lists its ranges does not decide between exact
    // and covering.
    std::optional<unsigned> exact;
    std::optional<unsigned> narrowest;
    std::optional<unsigned> narrowestPositive;
    std::optional<unsigned> widest;
    bool bipolarOffered = false;
    // A failed count is negative; cast to an unsigned size it would ask for an enormous vector, so
    // it is raised to 0.
    std::vector<comedi_range> offered(static_cast<std::size_t>(std::max(ranges, 0)));
    for (int r = 0; r < ranges; ++r) {
        const auto index = static_cast<unsigned>(r);
        const comedi_range* range = lib_.range(open->device, found.subdevice, found.channel, index);
        // An unreadable range keeps its zeroed slot in offered, but no candidate ever gets its
        // index, so that slot is not used.
        if (range == nullptr) {
            continue;
        }
        offered[index] = *range;
        const double width = range->max - range->min;
        if (!exact && RangeMatchesCode(*range, code)) {
            exact = index;
        }
        // For limits of -2 to 2 V and ranges of ±10, ±5 and ±1 V, the ±5 V range is kept: ±1 V
        // does not cover them and ±10 V is wider. On equal widths the strict comparison keeps the
        // first.
        if (RangeCoversCode(*range, *limits) &&
            (!narrowest || width < offered[*narrowest].max - offered[*narrowest].min)) {
            narrowest = index;
        }
        if (RangeCoversPositiveHalf(*range, *limits) &&
            (!narrowestPositive ||
             width < offered[*narrowestPositive].max - offered[*narrowestPositive].min)) {
            narrowestPositive = index;
        }
        if (RangeHasUnitOf(*range, *limits)) {
            // One range reaching below zero is enough. A reading then does not fall back on a
            // unipolar range, which would lose the negative half.
            bipolarOffered = bipolarOffered || range->min < 0;
            if (!widest || width > offered[*widest].max - offered[*widest].min) {
                widest = index;
            }
        }
    }
    std::optional<unsigned> chosen = exact;
    // Without covering the choice stays at the exact range or nothing, which is what makes dqAIn
    // and dqAOut strict.
    if (!chosen && covering) {
        if (narrowest) {
            chosen = narrowest;
        } else if (!bipolarOffered && narrowestPositive) {
            chosen = narrowestPositive;
        } else {
            // Reached when no range holds the limits. widest can still be empty, when the channel
            // has no range of the code's unit, and the call is then refused below.
            chosen = widest;
        }
    }
    const bool matched = chosen.has_value();
    if (matched) {
        // The index goes to comedilib, while the limits are kept to convert the raw value.
        // toCodeUnit is the factor from the Comedi range's unit to the code's, applied at the end
        // of toPhysical.
        found.range = *chosen;
        found.limits = offered[*chosen];
        found.exact = exact.has_value();
        found.toCodeUnit = limits->toCodeUnit;
    }
    if (!matched) {
        status = refuse(entry, BadRange,
                        "range code " + std::to_string(code) + " (" +
                            DescribeLimits(limits->min, limits->max, limits->unit) +
                            ") not offered on channel " + std::to_string(channel) + " of the " +
                            KindName(output) + " of " + open->path);
        return std::nullopt;
    }

    found.maxData = lib_.maxData(open->device, found.subdevice, found.channel);
    found.flags = lib_.subdeviceFlags(open->device, found.subdevice);
    // The flags are the first request to reach the device on every call: a device gone since
    // the last one is told here.
    if (found.flags < 0) {
        const int error = lib_.lastError();
        // Flags that fail for another reason do not end the call: they stay negative, and the
        // checks below then treat them as unknown.
        if (deviceGone(*open, error)) {
            status = refuseBoard(entry, IoFailed,
                                 std::string("the ") + KindName(output) + " of " + open->path +
                                     ": " + lib_.errorText(error) + GoneHint);
            // Comes after the message, which still reads open->path. From here on open and
            // found.board dangle, so nothing may use them before the return.
            forgetBoard(open->number);
            return std::nullopt;
        }
    }
    // The reference asked for concerns inputs only, so an output takes the one its flags offer.
    if (output) {
        found.aref = ChooseAref(found.flags);
        return found;
    }
    if (inputReferenceRefused(entry, *open, found.flags, status)) {
        return std::nullopt;
    }
    // inputAref_ is empty here only when no reference was asked for, since a bad word has just
    // been refused.
    found.aref = inputAref_ ? *inputAref_ : ChooseAref(found.flags);
    return found;
}

// Called by dqGetConfig as well as findChannel, so an input that would refuse its readings also
// reports no channels.
bool ComediDriver::inputReferenceRefused(const char* entry, const Board& board, int flags,
                                         int32_t& status) {
    if (inputReference_.empty()) {
        return false;
    }
    const std::string asked = "DQCOMEDI_AREF=" + inputReference_;
    if (!inputAref_) {
        status = refuseBoard(entry, BadReference,
                             asked + " names no reference: ground, common, diff or other");
        return true;
    }
    // A subdevice whose flags name no reference at all says nothing against any.
    const NamedReference& wanted = References[*inputAref_];
    // Unknown flags are let through as well, and the reading itself then shows whether the
    // reference works.
    if (flags < 0 || (flags & AnyReference) == 0 || (flags & wanted.flag) != 0) {
        return false;
    }
    // Lists the words the user could give instead, for example "ground, diff".
    std::string offered;
    for (const auto& reference : References) {
        if ((flags & reference.flag) != 0) {
            offered += (offered.empty() ? "" : ", ") + std::string(reference.word);
        }
    }
    status = refuseBoard(entry, BadReference,
                         asked + ": the analog input of " + board.path + " has no " + wanted.name +
                             " reference; it has " + offered);
    return true;
}

std::string ComediDriver::failure(const std::string& doing, const Channel& channel, bool output) {
    // Saved first, because deviceGone may call comedilib again and change the last error.
    const int error = lib_.lastError();
    Board& board = *channel.board;
    const std::string subject = std::string("the ") + KindName(output) + " of " + board.path;
    // The flags are those findChannel read before the transfer. A held flag without its owner flag
    // means another open file holds the subdevice; the sign test keeps -1 from looking like both.
    const auto heldByAnother = [&](int held, int owner) {
        return channel.flags >= 0 && (channel.flags & held) != 0 && (channel.flags & owner) == 0;
    };
    // The kernel refuses an instruction to a subdevice another file runs a command on with
    // EBUSY, and one to a subdevice another file has locked with EACCES.
    std::string busy =
        subject + (output ? " is busy: another program is writing to it (stop that program's "
                            "output first)"
                          : " is busy: another program is acquiring from it (stop that "
                            "program's acquisition, then start again)");
    // The error code is trusted before the flags, as it belongs to the failed transfer itself. The
    // flags only help when the code says neither busy nor locked.
    if (error == EBUSY) {
        return busy;
    }
    if (error == EACCES || heldByAnother(SDF_LOCKED, SDF_LOCK_OWNER)) {
        return subject + " is locked by another program (it is free once that program unlocks "
                         "it or ends; then start again)";
    }
    if (heldByAnother(SDF_BUSY, SDF_BUSY_OWNER)) {
        return busy;
    }
    std::string why = doing + ": " + lib_.errorText(error);
    // By now why holds its own copy of the path, so the board can be forgotten. Callers must not
    // touch channel.board after this.
    if (deviceGone(board, error)) {
        why += GoneHint;
        forgetBoard(board.number);
    }
    return why;
}

bool ComediDriver::deviceGone(const Board& board, int error) {
    if (error == ENODEV) {
        return true;
    }
    // Other errors say nothing about the device having left, so the board is kept open for the
    // next call.
    if (error != EIO) {
        return false;
    }
    // A transfer cut off by an unplug fails with EIO; the device answers ENODEV from then on.
    const int subdevice = board.input >= 0 ? board.input : board.output;
    // The flags request serves as a probe. lastError is read only after that request has failed,
    // otherwise it could still hold an older error.
    return subdevice >= 0 &&
           lib_.subdeviceFlags(board.device, static_cast<unsigned>(subdevice)) < 0 &&
           lib_.lastError() == ENODEV;
}

// An unknown number is ignored. Erasing the entry also drops the last output range, the input
// setting and the calibration state, so a device opened afresh starts with none of them.
void ComediDriver::forgetBoard(int32_t number) {
    const auto known = boards_.find(number);
    if (known == boards_.end()) {
        return;
    }
    Board& board = known->second;
    // Freed before the entry goes, since the map element holds the only pointer to it.
    if (board.calibration != nullptr) {
        lib_.cleanupCalibration(board.calibration);
    }
    lib_.close(board.device);
    boards_.erase(known);
}

// Prepares the input when its setting differs from the last reading's, then takes the conversion
// that counts. Repeated readings of one channel in one range cost a single conversion.
int32_t ComediDriver::readRaw(const char* entry, const Channel& channel, lsampl_t& raw) {
    Board& board = *channel.board;
    // A failed conversion is the board's fault, not the request's: met while discovery has the
    // driver silenced (a busy or unplugged device), it is told once reporting resumes.
    const auto fail = [&] {
        return refuseBoard(
            entry, IoFailed,
            failure("reading channel " + std::to_string(channel.channel) + " of " + board.path,
                    channel, false));
    };
    const std::tuple<unsigned, unsigned, unsigned> setting{channel.channel, channel.range,
                                                           channel.aref};
    // The setting is empty on a board just opened, so its first reading takes this path too.
    if (board.inputSetting != setting) {
        // The calibration goes in before the discarded conversion, so that the input settles with
        // the calibration already in place.
        board.calibrationNote = applyHardwareCalibration(channel);
        // The first conversion after the multiplexer or the gain moved is taken on the
        // previous setting's charge: read once and let it go.
        lsampl_t unsettled = 0;
        if (lib_.dataRead(board.device, channel.subdevice, channel.channel, channel.range,
                          channel.aref, unsettled) < 0) {
            return fail();
        }
        // Stored only after the discarded reading succeeded. If it fails, the next call applies
        // the calibration and settles the input again.
        board.inputSetting = setting;
    }
    // Offered on each reading and not only on a change: note ignores it while silenced and tells
    // it once, so a note first met in silence is still told later.
    if (!board.calibrationNote.empty()) {
        note(board.calibrationNote);
    }
    if (lib_.dataRead(board.device, channel.subdevice, channel.channel, channel.range, channel.aref,
                      raw) < 0) {
        return fail();
    }
    return Ok;
}

// Gives the reading in the range code's unit. The calibration and the clamp work in the Comedi
// range's own unit, so the factor is applied last.
double ComediDriver::toPhysical(Channel& channel, lsampl_t raw) {
    // A converter at either end of its scale says only that the input is there or beyond:
    // the reading is that end of the range (comedilib's own conversion would give NaN).
    if (raw == 0) {
        // In a range of -10 to 10 V with a maxData of 4095, raw 0 reads -10 V and raw 4095 reads
        // 10 V.
        return channel.limits.min * channel.toCodeUnit;
    }
    if (raw >= channel.maxData) {
        return channel.limits.max * channel.toCodeUnit;
    }
    // Without a polynomial the conversion is linear over the range: raw 2048 of 4095 in -10 to 10
    // V gives about 0.0024 V.
    const auto polynomial = softCalibration(channel);
    const double value = polynomial ? lib_.toPhysical(raw, *polynomial)
                                    : lib_.toPhys(raw, channel.limits, channel.maxData);
    // A calibration may carry a reading a little past the range; the range is what the
    // converter can measure.
    return std::clamp(value, channel.limits.min, channel.limits.max) * channel.toCodeUnit;
}

bool ComediDriver::loadCalibration(Board& board) {
    // Parsed once: a board without a calibration file (never calibrated on this machine)
    // reads with the nominal conversion, without asking again on every reading.
    if (!board.calibrationLoaded) {
        // The path is kept even when parsing fails, because the notes name the file that was
        // looked for.
        board.calibrationPath = lib_.defaultCalibrationPath(board.device);
        if (!board.calibrationPath.empty()) {
            board.calibration = lib_.parseCalibration(board.calibrationPath);
        }
        // Set whatever the outcome, so a missing file counts as answered. A file written later is
        // picked up only once the board has been forgotten and opened again, or by a new driver.
        board.calibrationLoaded = true;
    }
    return board.calibration != nullptr;
}

// Returns the note as text and does not tell it, so that readRaw can keep it for as long as the
// setting lasts. An empty text means there is nothing to tell.
std::string ComediDriver::applyHardwareCalibration(const Channel& channel) {
    Board& board = *channel.board;
    const bool softCalibrated = channel.flags >= 0 && (channel.flags & SDF_SOFT_CALIBRATED) != 0;
    // A software-calibrated input is corrected in softCalibration after the reading, and a board
    // without a calibration subdevice has nothing to set. Neither case is worth a note.
    if (softCalibrated || board.calibrationSubdevice < 0) {
        return {};
    }
    if (!loadCalibration(board)) {
        return "no calibration file " + board.calibrationPath + " for " + board.path +
               ": readings are nominal (comedi_calibrate writes it)";
    }
    // The calibration depends on the range and reference as well as the channel, which is why
    // readRaw comes back here when one of the three changes.
    if (lib_.applyCalibration(board.device, channel.subdevice, channel.channel, channel.range,
                              channel.aref, *board.calibration) < 0) {
        return "calibration file " + board.calibrationPath + " has no setting for " +
               describeChannel(channel) + ": readings are nominal";
    }
    return {};
}

// The counterpart of applyHardwareCalibration for inputs corrected by computation. An empty result
// makes toPhysical use the nominal conversion, so a missing calibration does not fail the reading.
std::optional<comedi_polynomial_t> ComediDriver::softCalibration(Channel& channel) {
    if (channel.flags < 0 || (channel.flags & SDF_SOFT_CALIBRATED) == 0) {
        return std::nullopt;
    }
    Board& board = *channel.board;
    if (!loadCalibration(board)) {
        note("no calibration file " + board.calibrationPath + " for " + board.path +
             ": readings are nominal (comedi_soft_calibrate writes it)");
        return std::nullopt;
    }
    comedi_polynomial_t polynomial{};
    // Asked for on each reading that is not at an end of the scale, as the polynomial belongs to
    // one channel and range and is not kept.
    if (lib_.softcalConverter(channel.subdevice, channel.channel, channel.range, *board.calibration,
                              polynomial) < 0) {
        note("calibration file " + board.calibrationPath + " has no setting for " +
             describeChannel(channel) + ": readings are nominal");
        return std::nullopt;
    }
    return polynomial;
}

void ComediDriver::note(const std::string& what) {
    // The order of the two tests matters: while silenced the text is not entered in notesTold_, so
    // it can still be told once reporting resumes. The set belongs to the driver and outlives a
    // forgotten board.
    if (!reporter_.reporting() || !notesTold_.insert(what).second) {
        return;
    }
    diag_ << "dqw32: " << what << '\n';
    diag_.flush();
}

std::string ComediDriver::describeChannel(const Channel& channel) const {
    // In the order of the AREF_* values, as in References. The mask in the index keeps it within
    // the four names.
    static const char* const references[] = {"ground", "common", "differential", "other"};
    return DescribeLimits(channel.limits.min, channel.limits.max, channel.limits.unit) +
           " (range " + std::to_string(channel.range) + "), channel " +
           std::to_string(channel.channel) + ", reference " + references[channel.aref & 3] +
           " of " + channel.board->path;
}

// The reporter's result is returned as the status, which lets callers report and leave in a single
// statement.
int32_t ComediDriver::refuse(const char* entry, int32_t status, const std::string& what) {
    return reporter_.refusal(entry, status, what);
}

int32_t ComediDriver::refuseBoard(const char* entry, int32_t status, const std::string& what) {
    // The same fault met by several calls while silenced is told once, as the first call met it.
    return reporter_.fault(entry, status, what);
}

// Call it right after the failed request, since it describes comedilib's last error and takes no
// code of its own.
std::string ComediDriver::comediError() {
    return lib_.errorText(lib_.lastError());
}

} // namespace dqcomedi
