# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""The driver's reasons in the window, read from the "Atención" box as a screen reader reads it:
the program's own message keeps its text and the driver's words come under it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import SALIR, START, ComediCase, EndToEndCase  # noqa: E402

CONST_1_5 = {"DQSIM_SIGNAL": "const:1.5"}
NO_CHANNELS = "Board 0 does not have analog input channels."


def read_failure(status):
    return f"Error de lectura del conversor (código {status}). La medición se detuvo."


class SimulatedBoardReports(EndToEndCase):
    def test_failing_read_shows_the_message_with_the_boards_reason(self):
        bus = self.accessibility()
        program = self.start(board={**CONST_1_5, "DQSIM_FAIL_AFTER": "2"})
        program.click(START)
        reason = ("dqw32: dqVIn: error 7: reading failed: the simulated board was set to fail "
                  "after 2 readings (DQSIM_FAIL_AFTER)")
        self.assertEqual(bus.dialog_texts(), [read_failure(7), reason])
        program.answer("Return")
        # Stderr keeps its line, for a terminal.
        self.assertIn(reason + "\n", program.log())
        self.assertTrue(bus.enabled("push button", "Start"))

    def test_refused_range_says_what_the_code_means(self):
        # "5V" asks for range code 0, which this board does not accept.
        bus = self.accessibility()
        program = self.start(board={**CONST_1_5, "DQSIM_AI_RANGES": "1"})
        program.click(START)
        self.assertEqual(bus.dialog_texts(),
                         [read_failure(4), "dqw32: dqVIn: error 4: range code 0 not accepted"])
        program.answer("Return")
        self.assertTrue(program.alive())

    def test_board_with_channels_shows_no_message_at_start_up(self):
        bus = self.accessibility()
        # Discovery refuses many range codes on this board: silenced, none of them is shown.
        program = self.start(board={**CONST_1_5, "DQSIM_AI_RANGES": "4"})
        # A message at start-up comes before the window and holds it back until answered.
        program.window()
        self.assertIsNone(bus.find(name=harness.DIALOG_TITLE))
        self.assertTrue(bus.enabled("push button", "Start"))
        self.assertNotIn("dqw32:", program.log())
        program.click(SALIR)
        self.assertExits(program, 0)


class ComediBoardReports(ComediCase):
    """The program beside the Comedi driver, over the stand-in for Comedi's kernel side."""

    def test_device_that_cannot_be_opened_names_the_device_and_the_group(self):
        bus = self.accessibility()
        program = self.start_comedi(COMEDI_KERNEL_BOARD="pci-6221",
                                    COMEDI_KERNEL_OPEN_ERROR="EACCES")
        texts = bus.dialog_texts()
        self.assertEqual(len(texts), 2, texts)
        message, reason = texts
        self.assertEqual(message, NO_CHANNELS)
        self.assertTrue(
            reason.startswith("dqw32: dqGetConfig: error 1: cannot open /dev/comedi0: "), reason)
        self.assertIn("iocard", reason)
        self.assertIn("group", reason)
        program.answer("Return")
        self.assertFalse(bus.enabled("push button", "Start"))
        # Told once, on stderr too.
        self.assertEqual(program.log().count("cannot open /dev/comedi0"), 1)
        program.click(SALIR)
        self.assertExits(program, 0)

    def test_board_that_cannot_convert_says_so_at_start_up_and_at_start(self):
        bus = self.accessibility()
        program = self.start_comedi(COMEDI_KERNEL_BOARD="pci-6221",
                                    COMEDI_KERNEL_READ_ERROR="EIO")
        # Every probe of discovery failed while silenced: the board has channels, so its
        # fault is a box of its own, told once.
        self.assertEqual(bus.dialog_texts(), [
            "dqw32: dqAIn: error 7: reading channel 0 of /dev/comedi0: Input/output error"])
        program.answer("Return")
        program.click(START)
        self.assertEqual(bus.dialog_texts(), [
            read_failure(7),
            "dqw32: dqVIn: error 7: reading channel 0 of /dev/comedi0: Input/output error"])
        program.answer("Return")
        self.assertTrue(bus.enabled("push button", "Start"))
        # The stopped run counts as unsaved, so Salir asks first.
        program.click(SALIR)
        program.answer("y")
        self.assertExits(program, 0)

    def check_held_input(self, held, words):
        """Another program holds the input: named at start-up and again at Start, in the window
        and on stderr, and Start stays there for when that program lets go."""
        bus = self.accessibility()
        program = self.start_comedi(COMEDI_KERNEL_BOARD="pci-6221", COMEDI_KERNEL_HELD=held)
        self.assertEqual(bus.dialog_texts(), ["dqw32: dqAIn: error 7: " + words])
        program.answer("Return")
        program.click(START)
        self.assertEqual(bus.dialog_texts(),
                         [read_failure(7), "dqw32: dqVIn: error 7: " + words])
        program.answer("Return")
        self.assertTrue(bus.enabled("push button", "Start"))
        self.assertEqual(program.log().count(words + "\n"), 2, program.log())
        program.click(SALIR)
        program.answer("y")
        self.assertExits(program, 0)

    def test_busy_input_is_named_with_its_hint(self):
        self.check_held_input(
            "busy", "the analog input of /dev/comedi0 is busy: another program is acquiring "
            "from it (stop that program's acquisition, then start again)")

    def test_locked_input_is_named_with_its_hint(self):
        self.check_held_input(
            "locked", "the analog input of /dev/comedi0 is locked by another program (it is "
            "free once that program unlocks it or ends; then start again)")

    def test_reference_the_input_lacks_is_refused_at_start_up(self):
        bus = self.accessibility()
        program = self.start_comedi(COMEDI_KERNEL_BOARD="usbdux", DQCOMEDI_AREF="diff")
        self.assertEqual(bus.dialog_texts(), [
            NO_CHANNELS,
            "dqw32: dqGetConfig: error 12: DQCOMEDI_AREF=diff: the analog input of /dev/comedi0 "
            "has no differential reference; it has ground"])
        program.answer("Return")
        self.assertFalse(bus.enabled("push button", "Start"))
        program.click(SALIR)
        self.assertExits(program, 0)

    def test_markup_in_the_device_path_is_shown_as_written(self):
        # The driver's words carry the device path as the user set it. Rendered as markup, the
        # image would be read from a FIFO nobody writes (the program would hang) and the link
        # would be live; shown as text, the box says the path as it is.
        fifo = os.path.join(self.workdir, "fifo")
        os.mkfifo(fifo)
        device = (f'/tmp/<b>x</b><img src="{fifo}"><a href="file:///etc/passwd">pulse aquí</a>'
                  " &amp;")
        bus = self.accessibility()
        program = self.start_comedi(COMEDI_KERNEL_BOARD="pci-6221", DQCOMEDI_DEVICE=device)
        texts = bus.dialog_texts()
        self.assertEqual(texts, [
            NO_CHANNELS,
            f"dqw32: dqGetConfig: error 1: cannot open {device}: No such file or directory"])
        program.answer("Return")
        program.click(SALIR)
        self.assertExits(program, 0)

    def test_device_path_is_read_in_its_order_and_wraps_within_the_screen(self):
        # A right-to-left override would show the rest of the path backwards, and a long name
        # without a space would widen the box past the screen and lose its end.
        device = "/tmp/g\u202enp.exe/" + "x" * 300
        bus = self.accessibility()
        program = self.start_comedi(COMEDI_KERNEL_BOARD="pci-6221", DQCOMEDI_DEVICE=device)
        line = f"dqw32: dqGetConfig: error 1: cannot open {device}: No such file or directory"
        shown = line.replace("\u202e", "\ufffd")[:300] + "\u2026"
        self.assertEqual(bus.dialog_texts(), [NO_CHANNELS, shown])
        box = self.x.wait_window(harness.DIALOG_TITLE)
        width = int(self.x.tool("xdotool", "getwindowgeometry", "--shell", str(box))
                    .stdout.decode().split("WIDTH=")[1].split()[0])
        screen = int(self.x.tool("xdotool", "getdisplaygeometry").stdout.decode().split()[0])
        # Grown to the screen's full width, the box would be cut off at its edge.
        self.assertLess(width, screen)
        program.answer("Return")
        program.click(SALIR)
        self.assertExits(program, 0)

    def test_board_with_channels_shows_no_message_at_start_up(self):
        bus = self.accessibility()
        program = self.start_comedi(COMEDI_KERNEL_BOARD="pci-6221")
        program.window()
        self.assertIsNone(bus.find(name=harness.DIALOG_TITLE))
        self.assertTrue(bus.enabled("push button", "Start"))
        program.click(SALIR)
        self.assertExits(program, 0)


if __name__ == "__main__":
    unittest.main()
