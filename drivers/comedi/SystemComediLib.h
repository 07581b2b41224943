// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include "ComediLib.h"

namespace dqcomedi {

// ComediLib over the comedilib installed on the system.
class SystemComediLib final : public ComediLib {
public:
    comedi_t* open(const std::string& path) override;
    int close(comedi_t* device) override;
    int lastError() override;
    // Puts "unknown error" in place of a null text, from which a std::string must not be built.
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
    // Switches only the calling thread's locale and restores it before returning; if the C numeric
    // locale cannot be created, parsing goes ahead under the current one.
    comedi_calibration_t* parseCalibration(const std::string& path) override;
    void cleanupCalibration(comedi_calibration_t* calibration) override;
    int applyCalibration(comedi_t* device, unsigned subdevice, unsigned channel, unsigned range,
                         unsigned aref, const comedi_calibration_t& calibration) override;
    // Always asks for the raw-to-physical direction, so the polynomial it fills suits toPhysical,
    // not output scaling.
    int softcalConverter(unsigned subdevice, unsigned channel, unsigned range,
                         const comedi_calibration_t& calibration,
                         comedi_polynomial_t& polynomial) override;
    double toPhysical(lsampl_t data, const comedi_polynomial_t& polynomial) override;
};

} // namespace dqcomedi
