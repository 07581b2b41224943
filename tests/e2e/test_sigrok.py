# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""The built program on the sigrok driver, over the real libsigrok and its demo device: a run
recorded and copied, and what the window says without an instrument."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import COPIAR, FILTRO, START, EndToEndCase  # noqa: E402
from screenshot import choose  # noqa: E402

# The demo's square wave at 1 V: at the 10 Hz the driver asks for, half a second at +1 V and
# half a second at -1 V.
SQUARE_1V = {"DQSIGROK_DEVICE": "demo", "DQSIGROK_CONFIG": "pattern=square:amplitude=1"}
READOUT = re.compile(r"^(\d+) @ ")


def sigrok_program():
    path = os.environ.get("LP_SIGROK_PROGRAM")
    if not path:
        raise unittest.SkipTest("the sigrok driver is not built (libsigrok-dev missing)")
    return path


class SigrokDemo(EndToEndCase):
    def readout_time(self, bus):
        """The time the read-out shows (ms), or None before the first reading."""
        for name in bus.names("label"):
            match = READOUT.match(name)
            if match:
                return int(match.group(1))
        return None

    def test_square_wave_copies_only_plus_and_minus_one_volt(self):
        executable = sigrok_program()
        bus = self.accessibility()
        program = self.start(executable=executable, extra_env=SQUARE_1V)
        program.window()
        choose(self.x, program, FILTRO, ["Home"])  # filter "0": each reading as it came
        program.click(START)
        # Three seconds of readings: three whole periods of the square wave.
        harness.wait_for("three seconds of readings",
                         lambda: (self.readout_time(bus) or 0) >= 3000)
        program.click(START)
        program.click(COPIAR)
        text = program.wait_clipboard()
        self.assertTrue(text.endswith(b"\r"), text[-40:])
        lines = text[:-1].split(b"\r")
        self.assertGreaterEqual(len(lines), 30)
        times = [line.split(b"\t")[0] for line in lines]
        self.assertEqual(times, [b"+%d" % (100 * i) for i in range(len(lines))])
        values = [line.split(b"\t")[1] for line in lines]
        self.assertEqual(set(values), {b"1000.0", b"-1000.0"}, values)
        self.assertTrue(program.alive(), program.log())

    def test_without_an_instrument_says_no_channels(self):
        executable = sigrok_program()
        bus = self.accessibility()
        program = self.start(executable=executable,
                             extra_env={"DQSIGROK_DEVICE": "", "DQSIGROK_CONFIG": ""})
        # With the reason the driver held back while discovery had it silenced: how to
        # configure an instrument, in the variable or the file of this user.
        first, reason = bus.dialog_texts()
        self.assertEqual(first, "Board 0 does not have analog input channels.")
        self.assertTrue(reason.startswith("dqw32: dqGetConfig: error 1: no sigrok instrument is "
                                          "configured: set DQSIGROK_DEVICE"), reason)
        self.assertIn(f'"device = ..." in {self.workdir}/.config/lectura-potenciales/sigrok.conf',
                      reason)
        program.answer("Return")
        self.assertFalse(bus.enabled("push button", "Start"))


if __name__ == "__main__":
    unittest.main()
