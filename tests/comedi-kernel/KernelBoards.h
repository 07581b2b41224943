// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#pragma once

#include <sys/ioctl.h>

#include <comedi.h>

#include <string>
#include <vector>

namespace comedikernel {

// One range as the kernel hands it to comedilib: limits in millionths of the unit.
struct KernelRange {
    int min;
    int max;
    unsigned flags; // UNIT_volt, UNIT_mA, UNIT_none, possibly with RF_EXTERNAL
};

struct KernelSubdevice {
    unsigned type = COMEDI_SUBD_UNUSED;
    unsigned channels = 0;
    unsigned flags = 0; // SDF_*
    lsampl_t maxData = 0;
    std::vector<KernelRange> ranges;
};

// A board as one of Linux's Comedi drivers would attach it: the names comedilib reads from
// COMEDI_DEVINFO and the subdevices in the driver's own order.
struct KernelBoard {
    std::string driverName;
    std::string boardName;
    std::vector<KernelSubdevice> subdevices;
    // comedi_test: single analog input reads return the value last written to the analog
    // output channel of the same number, mid-scale (0 V) until anything is written.
    bool inputIsOutputLoopback = false;
    // The name a test asks for the board by, where the board's own is not handy.
    std::string modelName = {};
};

// The board modelled under `name` ("comedi_test", "pci-6221", "usbdux", "usbduxsigma",
// "pci-6035e", "k8061", "mixed-ranges"); nullptr for any other name.
const KernelBoard* FindBoard(const std::string& name);

} // namespace comedikernel
