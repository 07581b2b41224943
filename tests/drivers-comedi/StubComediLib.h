// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "ComediLib.h"

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

// A subdevice of a made-up Comedi device: what comedilib would say about it.
struct FakeSubdevice {
    int type = COMEDI_SUBD_AI;
    int flags = SDF_READABLE | SDF_GROUND;
    int channels = 8;
    lsampl_t maxData = 4095;
    std::vector<comedi_range> ranges{{-10, 10, UNIT_volt}, {-5, 5, UNIT_volt}};
};

struct FakeDevice {
    std::vector<FakeSubdevice> subdevices;
    // The calibration file comedi_soft_calibrate would have written: one polynomial for
    // every channel and range, unless `settings` is not empty, when it holds one for each
    // subdevice, channel and range index the file has a setting for, and no other.
    std::optional<comedi_polynomial_t> calibration;
    std::map<std::tuple<unsigned, unsigned, unsigned>, comedi_polynomial_t> settings;
    comedi_calibration_t calibrationFile{};
};

// ComediLib over FakeDevices keyed by device path; any other path fails to open with
// `openError`. It records what the driver asked of it.
class StubComediLib final : public dqcomedi::ComediLib {
public:
    std::map<std::string, FakeDevice> devices;
    int openError = ENOENT;
    lsampl_t reading = 0;
    int readError = 0; // when non-zero, every reading fails with it

    int opens = 0;
    int closes = 0;
    int calibrationParses = 0;
    int calibrationCleanups = 0;
    int calibrationsApplied = 0;
    int reads = 0; // every conversion asked for, failed or not
    struct Access {
        unsigned subdevice = 0;
        unsigned channel = 0;
        unsigned range = 0;
        unsigned aref = 0;
        lsampl_t data = 0;
    };
    std::optional<Access> lastRead;
    std::optional<Access> lastWrite;

    comedi_t* open(const std::string& path) override;
    int close(comedi_t* device) override;
    int lastError() override { return error_; }
    std::string errorText(int error) override;

    int findSubdeviceByType(comedi_t* device, int type, unsigned start) override;
    int subdeviceFlags(comedi_t* device, unsigned subdevice) override;
    int channelCount(comedi_t* device, unsigned subdevice) override;
    lsampl_t maxData(comedi_t* device, unsigned subdevice, unsigned channel) override;
    int rangeCount(comedi_t* device, unsigned subdevice, unsigned channel) override;
    const comedi_range* range(comedi_t* device, unsigned subdevice, unsigned channel,
                              unsigned range) override;

    int dataRead(comedi_t* device, unsigned subdevice, unsigned channel, unsigned range,
                 unsigned aref, lsampl_t& data) override;
    int dataWrite(comedi_t* device, unsigned subdevice, unsigned channel, unsigned range,
                  unsigned aref, lsampl_t data) override;
    double toPhys(lsampl_t data, const comedi_range& range, lsampl_t maxData) override;

    std::string defaultCalibrationPath(comedi_t* device) override;
    comedi_calibration_t* parseCalibration(const std::string& path) override;
    void cleanupCalibration(comedi_calibration_t* calibration) override;
    int applyCalibration(comedi_t* device, unsigned subdevice, unsigned channel, unsigned range,
                         unsigned aref, const comedi_calibration_t& calibration) override;
    int softcalConverter(unsigned subdevice, unsigned channel, unsigned range,
                         const comedi_calibration_t& calibration,
                         comedi_polynomial_t& polynomial) override;
    double toPhysical(lsampl_t data, const comedi_polynomial_t& polynomial) override;

private:
    FakeSubdevice* find(comedi_t* device, unsigned subdevice);
    int fail(int error);

    int error_ = 0;
    std::map<const comedi_calibration_t*, FakeDevice*> parsed_;
};
