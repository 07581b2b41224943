// SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
#include "KernelBoards.h"

namespace comedikernel {

namespace {

// BIP_RANGE and UNI_RANGE of the kernel's comedidev.h, in millionths of a volt.
constexpr KernelRange Bipolar(double volts) {
    return {static_cast<int>(-volts * 1e6), static_cast<int>(volts * 1e6), UNIT_volt};
}
constexpr KernelRange Unipolar(double volts) {
    return {0, static_cast<int>(volts * 1e6), UNIT_volt};
}

// range_digital and range_unknown of the kernel's range.c; the core gives range_unknown to a
// subdevice whose driver sets no range table.
constexpr KernelRange RangeUnknown{0, 1000000, UNIT_none};

KernelSubdevice Digital(unsigned channels) {
    return {COMEDI_SUBD_DIO, channels, SDF_READABLE | SDF_WRITABLE, 1, {Unipolar(1)}};
}

KernelSubdevice Unused() {
    return {COMEDI_SUBD_UNUSED, 0, 0, 0, {}};
}

// Each model follows the range tables and subdevice order of the kernel driver named.
std::vector<KernelBoard> MakeBoards() {
    std::vector<KernelBoard> boards;

    // comedi_test.c: waveform_ai_ranges; the output is a loopback read back by the input.
    boards.push_back({"comedi_test",
                      "comedi_test",
                      {{COMEDI_SUBD_AI,
                        8,
                        SDF_READABLE | SDF_GROUND | SDF_CMD_READ,
                        0xffff,
                        {Bipolar(10), Bipolar(5)}},
                       {COMEDI_SUBD_AO,
                        8,
                        SDF_WRITABLE | SDF_GROUND | SDF_CMD_WRITE,
                        0xffff,
                        {Bipolar(10), Bipolar(5)}}},
                      true});

    // ni_pcimio.c, an M series board: range_ni_M_ai_622x, software-calibrated, and a
    // calibration subdevice that is only the PWM used for the converter's linearity.
    boards.push_back({"ni_pcimio",
                      "pci-6221",
                      {{COMEDI_SUBD_AI,
                        16,
                        SDF_READABLE | SDF_DIFF | SDF_GROUND | SDF_COMMON | SDF_OTHER |
                            SDF_CMD_READ | SDF_SOFT_CALIBRATED,
                        0xffff,
                        {Bipolar(10), Bipolar(5), Bipolar(1), Bipolar(0.2)}},
                       {COMEDI_SUBD_AO,
                        2,
                        SDF_WRITABLE | SDF_GROUND | SDF_CMD_WRITE | SDF_SOFT_CALIBRATED,
                        0xffff,
                        {Bipolar(10)}},
                       Digital(8),
                       Unused(),
                       Unused(),
                       {COMEDI_SUBD_CALIB, 1, SDF_INTERNAL, 0, {RangeUnknown}}},
                      false});

    // usbdux.c: range_usbdux_ai_range and range_usbdux_ao_range, 12-bit converters.
    boards.push_back(
        {"usbdux",
         "usbdux",
         {{COMEDI_SUBD_AI,
           8,
           SDF_READABLE | SDF_GROUND | SDF_CMD_READ,
           0xfff,
           {Bipolar(4.096), Bipolar(4.096 / 2), Unipolar(4.096), Unipolar(4.096 / 2)}},
          {COMEDI_SUBD_AO,
           4,
           SDF_WRITABLE | SDF_GROUND | SDF_CMD_WRITE,
           0xfff,
           {Bipolar(4.096), Unipolar(4.096)}},
          Digital(8),
          {COMEDI_SUBD_COUNTER, 4, SDF_READABLE | SDF_WRITABLE, 0xffff, {RangeUnknown}}},
         false});

    // usbduxsigma.c: one input range of 2.5 * 0x800000 / 0x780000 / 2 V, 24-bit converter.
    boards.push_back(
        {"usbduxsigma",
         "usbduxsigma",
         {{COMEDI_SUBD_AI,
           16,
           SDF_READABLE | SDF_GROUND | SDF_CMD_READ | SDF_LSAMPL,
           0xffffff,
           {Bipolar(2.5 * 0x800000 / 0x780000 / 2.0)}},
          {COMEDI_SUBD_AO, 4, SDF_WRITABLE | SDF_GROUND | SDF_CMD_WRITE, 0xff, {Unipolar(2.5)}},
          Digital(24)},
         false});

    // ni_pcimio.c, an E series board: range_ni_E_ai_bipolar4, calibrated in hardware
    // through the caldacs of its calibration subdevice (ad8804_debug: 16 of 8 bits).
    boards.push_back(
        {"ni_pcimio",
         "pci-6035e",
         {{COMEDI_SUBD_AI,
           16,
           SDF_READABLE | SDF_DIFF | SDF_GROUND | SDF_COMMON | SDF_OTHER | SDF_CMD_READ,
           0xffff,
           {Bipolar(10), Bipolar(5), Bipolar(0.5), Bipolar(0.05)}},
          {COMEDI_SUBD_AO, 2, SDF_WRITABLE | SDF_GROUND | SDF_CMD_WRITE, 0xfff, {Bipolar(10)}},
          Digital(8),
          Unused(),
          Unused(),
          {COMEDI_SUBD_CALIB, 16, SDF_WRITABLE | SDF_INTERNAL, 0xff, {RangeUnknown}}},
         false});

    // vmk80xx.c, a Velleman K8061 on USB: vmk8061_range, unipolar only, for the input and the
    // output alike; a 10-bit input and an 8-bit output.
    boards.push_back(
        {"vmk80xx",
         "K8061 (VM140)",
         {{COMEDI_SUBD_AI, 8, SDF_READABLE | SDF_GROUND, 0x3ff, {Unipolar(5), Unipolar(10)}},
          {COMEDI_SUBD_AO, 8, SDF_WRITABLE | SDF_GROUND, 0xff, {Unipolar(5), Unipolar(10)}},
          {COMEDI_SUBD_DI, 8, SDF_READABLE, 1, {Unipolar(1)}},
          {COMEDI_SUBD_DO, 8, SDF_WRITABLE, 1, {Unipolar(1)}},
          {COMEDI_SUBD_COUNTER, 2, SDF_READABLE, 0, {RangeUnknown}},
          {COMEDI_SUBD_PWM, 1, SDF_WRITABLE, 0x3ff, {RangeUnknown}}},
         false,
         "k8061"});

    // Modelled on no one driver: an input whose flags name no reference, as some drivers
    // leave them, with narrow bipolar ranges beside wider unipolar ones.
    boards.push_back({"lp_mixed",
                      "mixed ranges",
                      {{COMEDI_SUBD_AI,
                        8,
                        SDF_READABLE | SDF_CMD_READ,
                        0xfff,
                        {Bipolar(1), Bipolar(0.5), Unipolar(5), Unipolar(10)}},
                       {COMEDI_SUBD_AO, 2, SDF_WRITABLE | SDF_GROUND, 0xfff, {Bipolar(5)}}},
                      false,
                      "mixed-ranges"});

    return boards;
}

} // namespace

const KernelBoard* FindBoard(const std::string& name) {
    static const std::vector<KernelBoard> boards = MakeBoards();
    for (const auto& board : boards) {
        if ((board.modelName.empty() ? board.boardName : board.modelName) == name) {
            return &board;
        }
    }
    return nullptr;
}

} // namespace comedikernel
