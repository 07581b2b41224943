# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""What a screen reader is told about the window: every control comes with a name."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import EndToEndCase  # noqa: E402


class ScreenReader(EndToEndCase):
    def test_lists_are_labelled_by_their_labels(self):
        bus = self.accessibility()
        program = self.start()
        program.window()
        harness.wait_for("the window's controls", lambda: bus.find("combo box"))
        # A list's own name is the item it shows; its label comes with it.
        self.assertEqual(bus.labels("combo box"),
                         {"5V": ["Ganancia (FE):"], "3": ["Filtro:"]})

    def test_chart_is_named(self):
        bus = self.accessibility()
        program = self.start()
        program.window()
        harness.wait_for("the chart", lambda: bus.find(name="Gráfico"))

    def test_chart_and_scroll_bar_have_their_roles_and_names(self):
        bus = self.accessibility()
        program = self.start()
        program.window()
        harness.wait_for("the chart", lambda: bus.find("chart", "Gráfico"))
        # The status bar of the notification that carries the program's words.
        self.assertIsNotNone(bus.find("status bar"))
        self.assertIsNotNone(bus.find("scroll bar", "Desplazamiento del gráfico"))


if __name__ == "__main__":
    unittest.main()
