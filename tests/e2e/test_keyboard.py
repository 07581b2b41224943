# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""The program worked from the keyboard: Enter presses the focused button (Start when the focus
is elsewhere), and Enter on a question about unsaved data keeps the data."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import COPIAR, SALIR, EndToEndCase  # noqa: E402

CONST_1_5 = {"DQSIM_SIGNAL": "const:1.5"}

# The tab order from Start, which has the focus after a click on it: Salir, the chart, Ganancia,
# Copiar.
TABS_TO = {"Salir": 1, "Copiar": 4}


def expected_lines(count, value=b"1500.0"):
    return b"".join(b"+%d\t%s\r" % (100 * i, value) for i in range(count))


class Keyboard(EndToEndCase):
    def recorded(self):
        """The program after a stopped, uncopied run, the focus on Start."""
        program = self.start(board=CONST_1_5)
        program.record(3)
        return program

    def press(self, program, *keys):
        for key in keys:
            self.x.key(program.window(), key)

    def tab_to(self, program, button):
        self.press(program, *["Tab"] * TABS_TO[button])

    def check_copies_without_starting(self, enter):
        program = self.recorded()
        self.assertIsNone(self.x.clipboard())
        self.tab_to(program, "Copiar")
        self.press(program, enter)
        count = len(program.readings())
        self.assertEqual(program.wait_clipboard(), expected_lines(count))
        # Copied and idle: Salir is enabled and ends without a question, and the board was
        # read no more after the run that was copied.
        program.click(SALIR)
        self.assertExits(program, 0)
        self.assertEqual(len(program.readings()), count)

    def test_enter_on_a_focused_copiar_copies_and_starts_nothing(self):
        self.check_copies_without_starting("Return")

    def test_keypad_enter_on_a_focused_copiar_copies_and_starts_nothing(self):
        self.check_copies_without_starting("KP_Enter")

    def check_enter_answers_no(self, question_from):
        program = self.recorded()
        question_from(program)
        program.answer("Return")
        self.assertTrue(program.alive())
        # The run is still there, uncopied: Copiar is enabled and copies all of it.
        program.click(COPIAR)
        count = len(program.readings())
        self.assertEqual(program.wait_clipboard(), expected_lines(count))

    def test_enter_on_the_start_question_keeps_the_run(self):
        self.check_enter_answers_no(lambda program: self.press(program, "Return"))

    def test_enter_on_the_exit_question_keeps_the_run(self):
        def ask_to_leave(program):
            self.tab_to(program, "Salir")
            self.press(program, "KP_Enter")

        self.check_enter_answers_no(ask_to_leave)


if __name__ == "__main__":
    unittest.main()
