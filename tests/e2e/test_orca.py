# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""What Orca says as a screen-reader user records, follows and copies a run, read from what
Orca writes to its debug log. Orca speaks English here; the program's words are its own."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import EndToEndCase  # noqa: E402

CONST_1_5 = {"DQSIM_SIGNAL": "const:1.5"}
# How close two readings Orca says may come, against the program's two seconds: Orca stamps
# each one when it gets to it, which a loaded machine delays by a fraction of a second.
READING_GAP_S = 1.7


class Orca(EndToEndCase):
    def start_heard(self, board=None, locale="C.UTF-8"):
        """Orca, then the program with its window active and Start focused, as Orca says."""
        self.reader = self.screen_reader()
        program = self.start(board=board, locale=locale)
        self.window = program.window()
        self.reader.wait_said("Start push button")
        return program

    def press(self, key):
        """Presses `key` in the window; returns the place in what was said before it."""
        since = self.reader.mark()
        self.x.key(self.window, key)
        return since

    def test_start_and_stop_say_the_new_caption(self):
        program = self.start_heard(board=CONST_1_5)
        since = self.press("Return")
        self.reader.wait_said(r"Stop\. Medición en curso", since)
        program.wait_readings(5)
        since = self.press("Return")
        _, words = self.reader.wait_said(r"Start\. Medición detenida con \d+ muestras", since)
        # What Copiar then takes is the run that was said.
        since = self.press("ctrl+c")
        copied = program.wait_clipboard()
        count = int(words.split(" con ")[1].split()[0])
        self.assertEqual(copied.count(b"\r"), count)
        self.reader.wait_said(rf"{count} muestras copiadas", since)

    def test_a_run_stopped_by_itself_is_read_from_its_box(self):
        program = self.start_heard(board={**CONST_1_5, "DQSIM_FAIL_AFTER": "2"})
        since = self.press("Return")
        self.reader.wait_said(r".*Error de lectura del conversor \(código -?\d+\)\. "
                              r"La medición se detuvo\..*", since)
        since = self.reader.mark()
        program.answer("Return")
        # Back on the window, the button says what it now does.
        self.reader.wait_said(r"Start push button", since)

    def test_copiar_says_there_is_nothing_to_copy(self):
        self.start_heard()
        since = self.press("ctrl+c")
        self.reader.wait_said(r"Nada que copiar", since)

    def test_a_list_says_its_item_on_focus_and_on_change(self):
        self.start_heard()
        since = self.press("alt+g")
        # The label, the role, then the item shown.
        self.reader.wait_said(r"Ganancia \(FE\): combo box", since)
        self.reader.wait_said(r"5V", since)
        since = self.press("Down")
        self.reader.wait_said(r"4V", since)
        since = self.press("Tab")
        since = self.press("Tab")
        since = self.press("Tab")
        self.reader.wait_said(r"Filtro: combo box", since)
        self.reader.wait_said(r"3", since)

    def test_newest_reading_is_said_every_two_seconds_and_on_demand(self):
        locale = "es_ES.UTF-8" if harness.have_locale("es_ES.UTF-8") else "C.UTF-8"
        comma = "," if locale.startswith("es") else r"\."
        program = self.start_heard(board=CONST_1_5, locale=locale)
        since = self.press("Return")
        started, _ = self.reader.wait_said(r"Stop\. Medición en curso", since)
        reading = rf"1500{comma}0 mV"
        self.reader.wait_said(reading, since, deadline=3 * harness.DEADLINE)
        program.wait_readings(70)
        said = [(at, words) for at, words in self.reader.spoken()[since:]]
        times = [started] + [at for at, words in said if words.rstrip(".") == f"1500{comma[-1]}0 mV"]
        self.assertGreaterEqual(len(times), 3, said)
        for before, after in zip(times, times[1:]):
            self.assertGreaterEqual(after - before, READING_GAP_S, said)
        since = self.press("alt+l")
        self.reader.wait_said(rf"\d+ ms, 1500{comma}0 mV", since)

    def test_chart_says_its_figures_and_walks_the_run(self):
        program = self.start_heard(board=CONST_1_5)
        since = self.press("Tab")
        since = self.press("Tab")
        self.reader.wait_said(r"Gráfico chart", since)
        self.reader.wait_said(r"Fondo de escala \d+ mV\. Sin muestras", since)
        self.press("alt+f")
        self.press("Home")  # filter "0": each reading as it came
        since = self.press("Return")
        program.wait_readings(25)
        self.press("Return")
        since = self.press("alt+r")
        self.reader.wait_said(
            r"Fondo de escala 5000 mV\. \d+ muestras, de 0 a \d+\.\d s\. "
            r"Última 1500\.0 mV; mínima 1500\.0 mV, máxima 1500\.0 mV", since)
        since = self.press("Home")
        self.reader.wait_said(r"0 ms, 1500\.0 mV", since)
        since = self.press("Right")
        self.reader.wait_said(r"100 ms, 1500\.0 mV", since)

    def test_scroll_bar_says_its_name_and_the_view_in_ms(self):
        self.start_heard()
        since = self.press("alt+d")
        self.reader.wait_said(r"Desplazamiento del gráfico (horizontal )?scroll bar.*", since)
        self.reader.wait_said(r"Vista desde 0 ms hasta 600000 ms", since)
        since = self.press("Right")
        self.reader.wait_said(r"Vista desde 100 ms hasta 600100 ms", since)


if __name__ == "__main__":
    unittest.main()
