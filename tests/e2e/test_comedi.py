# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""The program beside the Comedi driver, over the real comedilib and the stand-in for Comedi's
kernel side (tests/comedi-kernel), on each modelled board: every gain item records a run, and
Copiar gives one line per reading with the modelled reading in the range the item reads in."""

import os
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import COPIAR, GANANCIA, SALIR, START, ComediCase, wait_for  # noqa: E402
from screenshot import choose  # noqa: E402

GAIN_ITEMS = ["5V", "4V", "2.5V", "2V", "1.25V", "1V", "0.5V", "0.2V", "0.1V", "0.05V"]
MARKER = b"not copied yet"


def single(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def shown_millivolts(raw, max_data, low, high):
    """The clipboard's value for a constant reading: volts as the driver gives them (single),
    times 1000 in single, in "###0.0"."""
    volts = single(low + (high - low) * raw / max_data)
    return b"%.1f" % single(volts * 1000)


class ComediBoards(ComediCase):
    def setUp(self):
        super().setUp()
        self.kernel_log = os.path.join(self.workdir, "kernel.log")

    def conversions(self):
        """Analog input conversions the board has made so far."""
        try:
            with open(self.kernel_log) as f:
                lines = f.read().split("\n")[:-1]
        except FileNotFoundError:
            return 0
        return sum(1 for line in lines if line.startswith("read 0 ") and line.endswith(" 1"))

    def mark_clipboard(self):
        """Puts a text of ours on the clipboard, so that the next copy is seen to replace it."""
        path = os.path.join(self.workdir, "marker")
        with open(path, "wb") as f:
            f.write(MARKER)
        subprocess.run(["xclip", "-selection", "clipboard", "-i", path], env=self.x.env(),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=10, check=True)
        wait_for("our marker on the clipboard", lambda: self.x.clipboard() == MARKER)

    def stop_and_copy(self, program):
        """Stops the run, copies it and returns its clipboard lines, each without its carriage
        return; the text must end with one."""
        program.click(START)
        self.assertTrue(program.alive(), program.log())
        self.mark_clipboard()
        program.click(COPIAR)
        copied = wait_for("the run on the clipboard",
                          lambda: (lambda t: t if t and t != MARKER else None)(
                              self.x.clipboard()))
        lines = copied.split(b"\r")
        self.assertEqual(lines[-1], b"", copied)
        return lines[:-1]

    def check_board(self, board, raw, max_data, ranges):
        """Records with every gain item in turn; `ranges` gives the (low, high) volts each
        item reads in."""
        program = self.start_comedi(
            COMEDI_KERNEL_BOARD=board, COMEDI_KERNEL_READING=str(raw),
            COMEDI_KERNEL_LOG=self.kernel_log,
            COMEDI_KERNEL_CALIBRATIONS=self.subdir("calibrations"))
        program.window()
        for item, (text, (low, high)) in enumerate(zip(GAIN_ITEMS, ranges)):
            with self.subTest(item=text):
                choose(self.x, program, GANANCIA, ["Home"] + ["Down"] * item)
                before = self.conversions()
                program.click(START)
                wait_for(f"three readings with {text}", lambda: self.conversions() >= before + 4)
                lines = self.stop_and_copy(program)
                self.assertGreaterEqual(len(lines), 3, lines)
                value = shown_millivolts(raw, max_data, low, high)
                self.assertEqual(lines, [b"+%d\t%s" % (100 * i, value) for i in range(len(lines))])
        self.assertNotIn("error", program.log())
        program.click(SALIR)
        self.assertExits(program, 0)
        return program.log()

    def test_comedi_test_reads_every_item_in_its_five_volt_range(self):
        # The output loopback at 40000 of 65535, read back by the input.
        log = self.check_board("comedi_test", 40000, 65535, [(-5, 5)] * 10)
        self.assertIn("range code 16 (-4 .. 4 V) is read in -5 .. 5 V", log)

    def test_pci_6221_reads_the_small_items_in_its_one_volt_range(self):
        self.check_board("pci-6221", 40000, 65535, [(-5, 5)] * 5 + [(-1, 1)] * 5)

    def test_usbdux_reads_every_item_in_a_range_it_has(self):
        self.check_board("usbdux", 3000, 4095,
                         [(-4.096, 4.096)] * 3 + [(-2.048, 2.048)] * 7)

    def test_usbduxsigma_reads_every_item_in_its_one_range(self):
        self.check_board("usbduxsigma", 0xC00000, 0xFFFFFF, [(-1.333333, 1.333333)] * 10)

    def test_pci_6035e_reads_every_item_in_its_five_volt_range(self):
        log = self.check_board("pci-6035e", 40000, 65535, [(-5, 5)] * 10)
        # No calibration file in the directory: said once, for all the runs.
        self.assertEqual(log.count("no calibration file"), 1, log)

    def test_unplugged_board_stops_the_run_and_records_again_once_plugged_back(self):
        bus = self.accessibility()
        plug = os.path.join(self.workdir, "plug")

        def plug_in(plugging):
            with open(plug, "w") as f:
                f.write(plugging)

        plug_in("1")
        program = self.start_comedi(COMEDI_KERNEL_BOARD="usbdux", COMEDI_KERNEL_READING="3000",
                                    COMEDI_KERNEL_PLUG=plug, COMEDI_KERNEL_LOG=self.kernel_log)
        program.window()
        program.click(START)
        wait_for("three readings", lambda: self.conversions() >= 4)
        os.remove(plug)
        # The run stops at the failed reading, with the driver's words.
        self.assertEqual(bus.dialog_texts(), [
            "Error de lectura del conversor (código 7). La medición se detuvo.",
            "dqw32: dqVIn: error 7: the analog input of /dev/comedi0: No such device (the device "
            "has gone away, unplugged or its driver unloaded: it is opened afresh on the next "
            "call)"])
        program.answer("Return")

        plug_in("2")
        before = self.conversions()
        program.click(START)
        program.answer("y")  # the stopped run was not copied: measure anyway
        wait_for("three readings after the replug", lambda: self.conversions() >= before + 4)
        lines = self.stop_and_copy(program)
        self.assertGreaterEqual(len(lines), 3, lines)
        value = shown_millivolts(3000, 4095, -4.096, 4.096)
        self.assertEqual(lines, [b"+%d\t%s" % (100 * i, value) for i in range(len(lines))])
        self.assertEqual(program.log().count("dqw32:"), 1 + program.log().count("is read in"),
                         program.log())
        program.click(SALIR)
        self.assertExits(program, 0)


if __name__ == "__main__":
    unittest.main()
