// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "StubComediLib.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <string>

// The handle is the address of the FakeDevice inside `devices`, which the other calls cast back.
// Map nodes do not move, so it stays good while that entry exists, and opening one path twice
// gives the same handle. Only a successful open is counted.
comedi_t* StubComediLib::open(const std::string& path) {
    const auto device = devices.find(path);
    if (device == devices.end()) {
        fail(openError);
        return nullptr;
    }
    ++opens;
    return reinterpret_cast<comedi_t*>(&device->second);
}

int StubComediLib::close(comedi_t* /*device*/) {
    ++closes;
    return 0;
}

// Fixed texts in place of the C library's translated ones: the messages under test read the
// same whatever the desktop language.
std::string StubComediLib::errorText(int error) {
    switch (error) {
    case ENOENT:
        return "No such file or directory";
    case EACCES:
        return "Permission denied";
    case EPERM:
        return "Operation not permitted";
    case EIO:
        return "Input/output error";
    case EINVAL:
        return "Invalid argument";
    case ENODEV:
        return "No such device";
    default:
        return "error " + std::to_string(error);
    }
}

// The search includes `start` itself, so a caller looking for the next match passes the last
// result plus one. A `start` past the end finds nothing and fails with ENODEV.
int StubComediLib::findSubdeviceByType(comedi_t* device, int type, unsigned start) {
    const auto& subdevices = reinterpret_cast<FakeDevice*>(device)->subdevices;
    for (auto s = start; s < subdevices.size(); ++s) {
        if (subdevices[s].type == type) {
            return static_cast<int>(s);
        }
    }
    return fail(ENODEV);
}

int StubComediLib::subdeviceFlags(comedi_t* device, unsigned subdevice) {
    const auto* sub = find(device, subdevice);
    return sub != nullptr ? sub->flags : -1;
}

int StubComediLib::channelCount(comedi_t* device, unsigned subdevice) {
    const auto* sub = find(device, subdevice);
    return sub != nullptr ? sub->channels : -1;
}

lsampl_t StubComediLib::maxData(comedi_t* device, unsigned subdevice, unsigned /*channel*/) {
    const auto* sub = find(device, subdevice);
    // lsampl_t is unsigned, so failure is told by 0 here and not by -1; find() has already
    // recorded EINVAL.
    return sub != nullptr ? sub->maxData : 0;
}

int StubComediLib::rangeCount(comedi_t* device, unsigned subdevice, unsigned /*channel*/) {
    const auto* sub = find(device, subdevice);
    return sub != nullptr ? static_cast<int>(sub->ranges.size()) : -1;
}

const comedi_range* StubComediLib::range(comedi_t* device, unsigned subdevice, unsigned /*channel*/,
                                         unsigned range) {
    const auto* sub = find(device, subdevice);
    if (sub == nullptr || range >= sub->ranges.size()) {
        fail(EINVAL);
        return nullptr;
    }
    // The pointer leads into the device's own vector: changing `ranges` in a test can leave it
    // dangling.
    return &sub->ranges[range];
}

int StubComediLib::dataRead(comedi_t* device, unsigned subdevice, unsigned channel, unsigned range,
                            unsigned aref, lsampl_t& data) {
    if (find(device, subdevice) == nullptr) {
        return -1;
    }
    // Counted before the injected error is looked at, so a failed conversion still shows in
    // `reads`. It then leaves `data` and `lastRead` as they were.
    ++reads;
    if (readError != 0) {
        return fail(readError);
    }
    data = reading;
    lastRead = Access{subdevice, channel, range, aref, reading};
    return 1;
}

int StubComediLib::dataWrite(comedi_t* device, unsigned subdevice, unsigned channel, unsigned range,
                             unsigned aref, lsampl_t data) {
    if (find(device, subdevice) == nullptr) {
        return -1;
    }
    lastWrite = Access{subdevice, channel, range, aref, data};
    return 1;
}

double StubComediLib::toPhys(lsampl_t data, const comedi_range& range, lsampl_t maxData) {
    // As comedilib does by default: either end of the scale is out of range, NaN.
    if (data == 0 || data == maxData) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // The difference of the limits is a double, so nothing is cut to an integer: 3000 of 4095 in
    // -10..10 V gives -10 + 20 * 3000 / 4095, about 4.65 V.
    return range.min + (range.max - range.min) * data / maxData;
}

// As comedilib names it: the directory of calibration files, then the device's own name.
std::string StubComediLib::defaultCalibrationPath(comedi_t* device) {
    // The device is recognised by address, since the handle carries no path. "/dev/comedi0" gives
    // "stub_comedi0"; a path without a slash is used whole, because npos + 1 wraps to 0.
    for (auto& [path, fake] : devices) {
        if (&fake == reinterpret_cast<FakeDevice*>(device)) {
            return "/var/lib/comedi/calibrations/stub_" + path.substr(path.rfind('/') + 1);
        }
    }
    return {};
}

comedi_calibration_t* StubComediLib::parseCalibration(const std::string& path) {
    ++calibrationParses;
    for (auto& [devicePath, fake] : devices) {
        if (defaultCalibrationPath(reinterpret_cast<comedi_t*>(&fake)) == path &&
            (fake.calibration || !fake.settings.empty())) {
            // Keyed by the address handed out, so that later calls can get from the calibration
            // back to its device. Parsing the same file again yields the same pointer and still
            // one entry.
            parsed_[&fake.calibrationFile] = &fake;
            return &fake.calibrationFile;
        }
    }
    fail(ENOENT);
    return nullptr;
}

void StubComediLib::cleanupCalibration(comedi_calibration_t* calibration) {
    // Nothing is freed, as the FakeDevice owns the structure. Without its entry, the pointer is
    // refused with EINVAL by applyCalibration and softcalConverter until it is parsed again.
    parsed_.erase(calibration);
    ++calibrationCleanups;
}

int StubComediLib::applyCalibration(comedi_t* /*device*/, unsigned subdevice, unsigned channel,
                                    unsigned range, unsigned /*aref*/,
                                    const comedi_calibration_t& calibration) {
    const auto found = parsed_.find(&calibration);
    if (found == parsed_.end()) {
        return fail(EINVAL);
    }
    const FakeDevice& fake = *found->second;
    // With only a setting for {0, 0, 1}, range 1 of channel 0 is accepted and range 0 fails with
    // EINVAL.
    if (!fake.calibration && fake.settings.count({subdevice, channel, range}) == 0) {
        return fail(EINVAL);
    }
    ++calibrationsApplied;
    return 0;
}

// As comedi_get_softcal_converter: the setting for that subdevice, channel and range index.
int StubComediLib::softcalConverter(unsigned subdevice, unsigned channel, unsigned range,
                                    const comedi_calibration_t& calibration,
                                    comedi_polynomial_t& polynomial) {
    const auto found = parsed_.find(&calibration);
    if (found == parsed_.end()) {
        return fail(EINVAL);
    }
    const FakeDevice& fake = *found->second;
    if (!fake.settings.empty()) {
        const auto setting = fake.settings.find({subdevice, channel, range});
        if (setting == fake.settings.end()) {
            return fail(EINVAL);
        }
        polynomial = setting->second;
        return 0;
    }
    // `calibration` must hold a value here: parseCalibration registers a device only if it has
    // that or settings, and settings were found empty above.
    polynomial = *fake.calibration;
    return 0;
}

// Sums coefficient i times (data - origin) to the power i, with `term` carrying the power. The
// order is inclusive: order 1 uses two coefficients, so {-5.2, 0.00016} with origin 0 turns 40000
// into 1.2.
double StubComediLib::toPhysical(lsampl_t data, const comedi_polynomial_t& polynomial) {
    double value = 0;
    double term = 1;
    const double x = data - polynomial.expansion_origin;
    for (unsigned i = 0; i <= polynomial.order; ++i) {
        value += polynomial.coefficients[i] * term;
        term *= x;
    }
    return value;
}

// Gives null and records EINVAL for an index past the end, so callers need only return their own
// failure value.
FakeSubdevice* StubComediLib::find(comedi_t* device, unsigned subdevice) {
    auto& subdevices = reinterpret_cast<FakeDevice*>(device)->subdevices;
    if (subdevice >= subdevices.size()) {
        fail(EINVAL);
        return nullptr;
    }
    return &subdevices[subdevice];
}

// Returns -1 so that int calls can fail in one statement. A later success does not clear the
// error: lastError() means something only right after a failure.
int StubComediLib::fail(int error) {
    error_ = error;
    return -1;
}
