# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""The built program on the sigrok driver, over libsigrok's own fluke-dmm driver and a Fluke 287
emulated on a pseudo-terminal (tests/sigrok-meter): an overload mid-run is recorded as the end
of the range and the run goes on."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import COPIAR, FILTRO, START, EndToEndCase  # noqa: E402
from test_sigrok import READOUT, choose, sigrok_program  # noqa: E402


def readout_time(bus):
    """The time the read-out shows (ms), or None before the first reading."""
    for name in bus.names("label"):
        match = READOUT.match(name)
        if match:
            return int(match.group(1))
    return None


class SigrokMeter(EndToEndCase):
    def emulated_meter(self, protocol, digits):
        """An emulated meter showing `digits` (DC volts); its conn= and its standard input."""
        program = os.environ.get("LP_EMULATED_METER")
        preload = os.environ.get("LP_PTY_MODEM_LINES_PRELOAD")
        if not program or not preload:
            raise unittest.SkipTest("the emulated meter is not built")
        directory = tempfile.mkdtemp(prefix="meter-", dir=self.workdir)
        meter = subprocess.Popen([program, protocol, directory, digits], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE)
        self.addCleanup(meter.wait, 10)
        self.addCleanup(meter.stdin.close)
        conn = meter.stdout.readline().decode().strip()
        self.assertTrue(conn.startswith("/dev/"), conn)
        return conn, meter.stdin, preload

    def show(self, meter, digits):
        meter.write(digits.encode() + b"\n")
        meter.flush()

    def test_fluke_overload_is_the_range_end_and_the_run_goes_on(self):
        executable = sigrok_program()
        conn, meter, preload = self.emulated_meter("fluke287", "1.234")
        bus = self.accessibility()
        program = self.start(executable=executable,
                             extra_env={"DQSIGROK_DEVICE": f"fluke-dmm:conn={conn}",
                                        "DQSIGROK_CONFIG": "", "LD_PRELOAD": preload})
        program.window()
        choose(self.x, program, FILTRO, ["Home"])  # filter "0": each reading as it came
        program.click(START)
        # About a second of each: a reading, an overload ("OL", NaN to libsigrok), a reading.
        for until, digits in [(1000, "OL"), (2000, "-0.500"), (3000, None)]:
            harness.wait_for(f"{until} ms of readings",
                             lambda: (readout_time(bus) or 0) >= until)
            if digits:
                self.show(meter, digits)
        program.click(START)
        program.click(COPIAR)
        text = program.wait_clipboard()
        self.assertTrue(text.endswith(b"\r"), text[-40:])
        lines = text[:-1].split(b"\r")
        times = [line.split(b"\t")[0] for line in lines]
        self.assertEqual(times, [b"+%d" % (100 * i) for i in range(len(lines))])
        values = [line.split(b"\t")[1] for line in lines]
        self.assertEqual(values[0], b"1234.0", values)
        self.assertEqual(values[-1], b"-500.0", values)
        # The gain item "5V": the overload is +5 V.
        self.assertEqual(set(values), {b"1234.0", b"5000.0", b"-500.0"}, values)
        self.assertTrue(program.alive(), program.log())

if __name__ == "__main__":
    unittest.main()
