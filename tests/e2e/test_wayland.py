# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""The program on GNOME's compositor, as Debian's desktop runs it (tests/e2e/wayland.py): on
Qt's native Wayland platform (class Wayland) and through XWayland (class XWayland), the same
cases. The keys and the pointer come from outside, as a remote desktop gives them; the
clipboard is read as a Wayland program pastes it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import DIALOG_TITLE, MAIN_TITLE, START, wait_for  # noqa: E402
from test_program import CONST_1_5, expected_lines, successful  # noqa: E402
from wayland import WaylandCase  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
APP_ID = "lectura-potenciales"
# The window's client area and its controls, in logical pixels (the layout's twips / 15).
CLIENT = (426, 370)
BUTTONS = {"Start": (0, 284, 100, 85), "Copiar": (104, 284, 100, 37),
           "Salir": (104, 332, 100, 37)}
# The tab order from Start, which has the focus first: Salir, the chart, Ganancia, Copiar.
TO_COPIAR = ["Tab"] * 4
COPIAR_TO_SALIR = ["shift+Tab"] * 3
START_QUESTION = "Existen datos sin salvar.\n¿Desea medir de todas formas?"
EXIT_QUESTION = "Existen datos sin salvar.\n¿Desea salir de todas formas?"


def left_behind(program):
    """The names of the processes left in the ended program's process group: the tool it
    handed the run to, serving it (and the board host, while it is still on its way out)."""
    names = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # gone meanwhile
        name, fields = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:]
        if int(fields.split()[2]) == program.process.pid:
            names.append(name)
    return names


def desktop(pointer=False, scale=1):
    """What a case needs of the compositor: the pointer (PipeWire and a stream of the monitor),
    a monitor scale."""
    def mark(test):
        test.pointer, test.scale = pointer, scale
        return test

    return mark


class Cases:
    """The cases, each run on both platforms."""

    def setUp(self):
        test = getattr(self, self._testMethodName)
        self.POINTER = getattr(test, "pointer", False)
        self.SCALE = getattr(test, "scale", 1)
        super().setUp()

    def press(self, program, *keys):
        for key in keys:
            self.x.key(program.window(), key)

    def record(self, program, at_least=10):
        """Return starts a run and Return stops it."""
        self.press(program, "Return")
        program.wait_readings(at_least)
        self.press(program, "Return")

    def assertPastes(self, run):
        """The run pastes once the desktop has taken its hand-over from the ended program."""
        with self.told():
            wait_for("the run on the clipboard", lambda: self.x.clipboard() == run)
            self.assertEqual(self.x.wayland_clipboard(), run)

    def focus_on(self, button):
        """Where a test reads the window over the accessibility bus, it waits for the focus to
        be back on `button` (after a question, say) before the keys that count from there."""
        if self._bus is not None:
            self._bus.wait_focus("push button", button)

    def copy(self, program):
        with self.told():
            self.focus_on("Start")
            self.press(program, *TO_COPIAR)
            self.focus_on("Copiar")
            with self.x.copying():
                self.press(program, "space")
            count = len(successful(program.readings()))
            run = expected_lines(count, b"1500.0")
            self.assertEqual(program.wait_clipboard(), run)
        return run

    def test_window_has_its_size_title_and_app_id(self):
        program = self.start()
        window = program.window()
        title, app_id, size, fixed = self.window_facts(window)
        self.assertEqual(title, MAIN_TITLE)
        # The desktop finds the window's icon and name through the desktop file of its app id.
        self.assertEqual(app_id, APP_ID)
        self.assertTrue(os.path.exists(os.path.join(TOP, "packaging", app_id + ".desktop")))
        self.assertEqual(size, CLIENT)
        self.assertTrue(fixed)

    def test_run_on_the_simulated_board_is_copied_exactly(self):
        # The accessibility bus says where the focus is, for the Tabs and for a failure.
        self.accessibility()
        program = self.start(board=CONST_1_5)
        self.record(program)
        self.copy(program)
        self.assertTrue(program.alive())

    def test_copied_run_pastes_after_salir(self):
        self.accessibility()
        program = self.start(board=CONST_1_5)
        self.record(program, 3)
        run = self.copy(program)
        self.press(program, *COPIAR_TO_SALIR, "Return")
        self.assertExits(program, 0)
        # GNOME's compositor would keep the run too: it is the program's tool that serves it.
        self.assertIn(self.HAND_OVER, left_behind(program))
        self.assertPastes(run)

    def test_unsaved_run_questions_answer_no_to_enter(self):
        bus = self.accessibility()
        program = self.start(board=CONST_1_5)
        self.record(program, 3)
        count = len(program.readings())
        self.press(program, "Return")
        self.assertEqual(bus.dialog_texts(), [START_QUESTION])
        # The question has the keyboard, and Enter keeps the run.
        program.answer("Return")
        self.focus_on("Start")
        self.press(program, "Tab")
        self.focus_on("Salir")
        self.press(program, "Return")
        self.assertEqual(bus.dialog_texts(), [EXIT_QUESTION])
        program.answer("Return")
        self.assertTrue(program.alive())
        self.assertEqual(len(program.readings()), count)
        self.focus_on("Salir")
        self.press(program, "shift+Tab")
        self.focus_on("Start")
        self.press(program, "Return")
        program.answer("y")
        program.wait_readings(count + 3)

    @desktop(pointer=True)
    def test_close_box_asks_and_no_keeps_the_run(self):
        bus = self.accessibility()
        program = self.start(board=CONST_1_5)
        self.record(program, 3)
        program.close_box()
        self.assertEqual(bus.dialog_texts(), [EXIT_QUESTION])
        program.answer("Return")
        self.assertTrue(program.alive())
        run = self.copy(program)
        # Copied: the close box ends at once, and the run stays on the clipboard.
        program.close_box()
        self.assertExits(program, 0)
        self.assertPastes(run)

    @desktop(pointer=True)
    def test_drivers_box_during_a_run_takes_the_keyboard_and_leaves_stop_within_reach(self):
        folder = os.environ.get("LP_MISBEHAVING_DIR")
        if not folder or not os.path.exists(os.path.join(folder, harness.PROGRAM)):
            self.skipTest("LP_MISBEHAVING_DIR does not name the misbehaving driver's folder")
        bus = self.accessibility()
        calls = os.path.join(self.workdir, "calls")
        program = self.start(executable=os.path.join(folder, harness.PROGRAM),
                             board={"BOARD_CALLS": calls, "BOARD_FAULT": "reports",
                                    "BOARD_FAULT_AT": "1"})
        # The pointer on Start, where the box will not come.
        self.x.move(program.window(), START)
        self.press(program, "Return")
        self.assertEqual(bus.dialog_texts(), ["La placa avisa."])
        box = program.wait_dialog()
        wait_for("the box to have the keyboard", lambda: self.x.focused() == box)
        self.assertTrue(bus.find("push button", "Stop"))
        # The box is not modal: Stop is clicked behind it, and the run stops.
        program.click(START)
        wait_for("the caption Start", lambda: bus.find("push button", "Start"))
        self.assertEqual(self.x.window_named(DIALOG_TITLE), box)
        # Back on the box, Return closes it.
        self.x.click(box, (10, 10))
        program.answer("Return")
        self.assertTrue(program.alive())

    def check_layout_and_chart(self):
        """The controls where the layout puts them, and the chart's read-out under the
        pointer: the middle is 300000 ms and 0 mV, a point a quarter in from the top left is
        150000 ms and half the positive range (the default range's ±5000 mV)."""
        bus = self.accessibility()
        program = self.start(board=CONST_1_5)
        program.window()
        wait_for("the window's controls", lambda: bus.find("push button", "Start"))
        buttons = bus.extents("push button")
        # Relative to Start's place.
        left = buttons["Start"][0] - BUTTONS["Start"][0]
        top = buttons["Start"][1] - BUTTONS["Start"][1]
        for name, (x, y, width, height) in BUTTONS.items():
            with self.subTest(button=name):
                self.assertEqual(buttons[name], (left + x, top + y, width, height))
        # One pixel of the chart is 1412 ms across and 38 mV up; a reading within two.
        for (x, y), (ms, mv) in {(212, 132): (300000, 0), (106, 66): (150000, 2500)}.items():
            self.x.move(program.window(), (x, y))
            wait_for(f"the read-out near {ms} @ {mv} at ({x}, {y}); last {self.readout(bus)!r}",
                     lambda: self.near(self.readout(bus), ms, mv))
        return program

    @staticmethod
    def readout(bus):
        return next((n for n in bus.names("label") if " @ " in n), None)

    @staticmethod
    def near(shown, ms, mv):
        if shown is None:
            return False
        time_shown, value_shown = (float(v) for v in shown.split(" @ "))
        return abs(time_shown - ms) <= 2 * 1412 and abs(value_shown - mv) <= 2 * 38

    @desktop(pointer=True)
    def test_scale_1_layout_and_chart(self):
        self.check_layout_and_chart()

    @desktop(pointer=True, scale=2)
    def test_scale_2_keeps_the_layout_and_the_charts_pixels(self):
        program = self.check_layout_and_chart()
        self.check_drawn_at_scale_2(program.window())


class Wayland(Cases, WaylandCase):
    HAND_OVER = "wl-copy"

    def window_facts(self, window):
        fixed = window.min_size == window.max_size
        return window.title, window.app_id, window.min_size, fixed

    def check_drawn_at_scale_2(self, window):
        # Drawn in the monitor's own pixels, twice the window's size each way.
        self.assertEqual(window.buffer_scale, 2)
        self.assertEqual(window.buffer_size, (2 * window.geometry[2], 2 * window.geometry[3]))


class XWayland(Cases, WaylandCase):
    XWAYLAND = True
    HAND_OVER = "xclip"

    def window_facts(self, window):
        from Xlib import display  # python3-xlib

        connection = display.Display(self.x.display)
        try:
            target = connection.create_resource_object("window", window)
            geometry = target.get_geometry()
            hints = target.get_wm_normal_hints()
            # The desktop file of an X program is found by its WM_CLASS, in any case.
            _, app_id = target.get_wm_class()
        finally:
            connection.close()
        fixed = (hints.min_width, hints.min_height) == (hints.max_width, hints.max_height)
        name = self.x.visible_windows()[window]
        return name, app_id.lower(), (geometry.width, geometry.height), fixed

    def check_drawn_at_scale_2(self, window):
        # An X program knows no scale: drawn at its size in the monitor's pixels.
        self.assertEqual(self.window_facts(window)[2], CLIENT)


if __name__ == "__main__":
    unittest.main()
