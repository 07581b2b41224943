// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <comedilib.h>

#include <string>

namespace dqcomedi {

// The few comedilib functions the driver calls, one method each, so that tests can put a
// board of their own making behind them. SystemComediLib forwards to the real comedilib.
class ComediLib {
public:
    virtual ~ComediLib() = default;

    virtual comedi_t* open(const std::string& path) = 0;
    virtual int close(comedi_t* device) = 0;
    // comedi_errno() and comedi_strerror(): why the last call failed.
    virtual int lastError() = 0;
    virtual std::string errorText(int error) = 0;

    virtual int findSubdeviceByType(comedi_t* device, int type, unsigned start) = 0;
    virtual int subdeviceFlags(comedi_t* device, unsigned subdevice) = 0;
    virtual int channelCount(comedi_t* device, unsigned subdevice) = 0;
    virtual lsampl_t maxData(comedi_t* device, unsigned subdevice, unsigned channel) = 0;
    virtual int rangeCount(comedi_t* device, unsigned subdevice, unsigned channel) = 0;
    virtual const comedi_range* range(comedi_t* device, unsigned subdevice, unsigned channel,
                                      unsigned range) = 0;

    virtual int dataRead(comedi_t* device, unsigned subdevice, unsigned channel, unsigned range,
                         unsigned aref, lsampl_t& data) = 0;
    virtual int dataWrite(comedi_t* device, unsigned subdevice, unsigned channel, unsigned range,
                          unsigned aref, lsampl_t data) = 0;
    // comedi_to_phys(): the nominal conversion, NaN at either end of the range by default.
    virtual double toPhys(lsampl_t data, const comedi_range& range, lsampl_t maxData) = 0;

    // The board's calibration file: where comedi_calibrate or comedi_soft_calibrate writes it
    // for the device (empty when comedilib cannot tell), and the file parsed (nullptr when it
    // is missing or unreadable).
    virtual std::string defaultCalibrationPath(comedi_t* device) = 0;
    virtual comedi_calibration_t* parseCalibration(const std::string& path) = 0;
    virtual void cleanupCalibration(comedi_calibration_t* calibration) = 0;
    // comedi_apply_parsed_calibration(): a board calibrated in hardware gets the caldac
    // settings of the file for one channel, range and reference; -1 when it has none.
    virtual int applyCalibration(comedi_t* device, unsigned subdevice, unsigned channel,
                                 unsigned range, unsigned aref,
                                 const comedi_calibration_t& calibration) = 0;
    // A software-calibrated board: one channel's polynomial from the file, and its conversion.
    virtual int softcalConverter(unsigned subdevice, unsigned channel, unsigned range,
                                 const comedi_calibration_t& calibration,
                                 comedi_polynomial_t& polynomial) = 0;
    virtual double toPhysical(lsampl_t data, const comedi_polynomial_t& polynomial) = 0;
};

} // namespace dqcomedi
