// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "SystemComediLib.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace dqcomedi {

comedi_t* SystemComediLib::open(const std::string& path) {
    return comedi_open(path.c_str());
}

int SystemComediLib::close(comedi_t* device) {
    return comedi_close(device);
}

int SystemComediLib::lastError() {
    return comedi_errno();
}

std::string SystemComediLib::errorText(int error) {
    const char* text = comedi_strerror(error);
    return text != nullptr ? text : "unknown error";
}

int SystemComediLib::findSubdeviceByType(comedi_t* device, int type, unsigned start) {
    return comedi_find_subdevice_by_type(device, type, start);
}

int SystemComediLib::subdeviceFlags(comedi_t* device, unsigned subdevice) {
    return comedi_get_subdevice_flags(device, subdevice);
}

int SystemComediLib::channelCount(comedi_t* device, unsigned subdevice) {
    return comedi_get_n_channels(device, subdevice);
}

lsampl_t SystemComediLib::maxData(comedi_t* device, unsigned subdevice, unsigned channel) {
    return comedi_get_maxdata(device, subdevice, channel);
}

int SystemComediLib::rangeCount(comedi_t* device, unsigned subdevice, unsigned channel) {
    return comedi_get_n_ranges(device, subdevice, channel);
}

const comedi_range* SystemComediLib::range(comedi_t* device, unsigned subdevice, unsigned channel,
                                           unsigned range) {
    return comedi_get_range(device, subdevice, channel, range);
}

int SystemComediLib::dataRead(comedi_t* device, unsigned subdevice, unsigned channel,
                              unsigned range, unsigned aref, lsampl_t& data) {
    return comedi_data_read(device, subdevice, channel, range, aref, &data);
}

int SystemComediLib::dataWrite(comedi_t* device, unsigned subdevice, unsigned channel,
                               unsigned range, unsigned aref, lsampl_t data) {
    return comedi_data_write(device, subdevice, channel, range, aref, data);
}

double SystemComediLib::toPhys(lsampl_t data, const comedi_range& range, lsampl_t maxData) {
    // comedi_to_phys only reads the range; its parameter is not const.
    comedi_range copy = range;
    return comedi_to_phys(data, &copy, maxData);
}

std::string SystemComediLib::defaultCalibrationPath(comedi_t* device) {
    // comedilib hands the path over in memory of its own, to be freed with free().
    const std::unique_ptr<char, decltype(&std::free)> path(
        comedi_get_default_calibration_path(device), &std::free);
    return path ? std::string(path.get()) : std::string();
}

comedi_calibration_t* SystemComediLib::parseCalibration(const std::string& path) {
    // comedilib (0.11) loses the memory of its parse when it cannot open the file, as on
    // every board never calibrated: a file that does not open is not handed to it.
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return nullptr;
    }
    std::fclose(file);
    // comedilib reads the coefficients of a software calibration with strtod, under the
    // numeric locale in force, while comedi_soft_calibrate writes them with a full stop: on a
    // desktop whose decimal separator is a comma, "0.00016" would be read as 0. This thread
    // parses in the C numeric locale; the program's own locale is left as it is.
    const locale_t base = duplocale(LC_GLOBAL_LOCALE);
    const locale_t numeric = base != nullptr ? newlocale(LC_NUMERIC_MASK, "C", base) : nullptr;
    if (base != nullptr && numeric == nullptr) {
        freelocale(base); // newlocale takes the base only when it succeeds
    }
    const locale_t previous = numeric != nullptr ? uselocale(numeric) : nullptr;
    comedi_calibration_t* calibration = comedi_parse_calibration_file(path.c_str());
    if (numeric != nullptr) {
        uselocale(previous);
        freelocale(numeric);
    }
    return calibration;
}

void SystemComediLib::cleanupCalibration(comedi_calibration_t* calibration) {
    comedi_cleanup_calibration(calibration);
}

int SystemComediLib::applyCalibration(comedi_t* device, unsigned subdevice, unsigned channel,
                                      unsigned range, unsigned aref,
                                      const comedi_calibration_t& calibration) {
    return comedi_apply_parsed_calibration(device, subdevice, channel, range, aref, &calibration);
}

int SystemComediLib::softcalConverter(unsigned subdevice, unsigned channel, unsigned range,
                                      const comedi_calibration_t& calibration,
                                      comedi_polynomial_t& polynomial) {
    return comedi_get_softcal_converter(subdevice, channel, range, COMEDI_TO_PHYSICAL, &calibration,
                                        &polynomial);
}

double SystemComediLib::toPhysical(lsampl_t data, const comedi_polynomial_t& polynomial) {
    return comedi_to_physical(data, &polynomial);
}

} // namespace dqcomedi
