# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""The built program in a real X server, on the simulated board: runs, the clipboard byte
for byte, the messages, the ways out, and where the driver library is taken from."""

import os
import shutil
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import COPIAR, DRIVER, SALIR, START, EndToEndCase  # noqa: E402

CONST_1_5 = {"DQSIM_SIGNAL": "const:1.5"}
# Where Debian's Qt keeps its plug-ins.
QT_PLUGINS = "/usr/lib/x86_64-linux-gnu/qt6/plugins"


def expected_lines(count, value):
    return b"".join(b"+%d\t%s\r" % (100 * i, value) for i in range(count))


def successful(readings):
    return [r for r in readings if r[1] == 0]


class Recording(EndToEndCase):
    def check_export(self, locale, value):
        program = self.start(board=CONST_1_5, locale=locale)
        program.record(10)
        program.click(COPIAR)
        text = program.wait_clipboard()
        # Copiar is handled after Stop, so the trace is complete by now.
        readings = program.readings()
        self.assertGreaterEqual(len(readings), 10)
        self.assertEqual(readings, [("1.5", 0)] * len(readings))
        self.assertEqual(text, expected_lines(len(readings), value))

    def test_constant_signal_copies_one_line_per_reading(self):
        self.check_export("C.UTF-8", b"1500.0")

    def test_spanish_desktop_copies_decimal_commas(self):
        if not harness.have_locale("es_ES.UTF-8"):
            self.skipTest("the es_ES.UTF-8 locale is not generated (scripts/deps makes it)")
        self.check_export("es_ES.UTF-8", b"1500,0")

    def test_failing_board_stops_the_run_and_keeps_its_readings(self):
        program = self.start(board={**CONST_1_5, "DQSIM_FAIL_AFTER": "5"})
        program.click(START)
        program.answer("Return")
        self.assertTrue(program.alive())
        readings = program.readings()
        # Five good readings, then the one refused that stopped the run.
        self.assertEqual(successful(readings), [("1.5", 0)] * 5)
        self.assertEqual(len(readings), 6)
        self.assertNotEqual(readings[-1][1], 0)
        program.click(COPIAR)
        self.assertEqual(program.wait_clipboard(), expected_lines(5, b"1500.0"))
        self.assertEqual(len(program.readings()), 6)

    def test_failing_board_message_gives_the_drivers_status(self):
        bus = self.accessibility()
        program = self.start(board={**CONST_1_5, "DQSIM_FAIL_AFTER": "2"})
        program.click(START)
        # The driver's words follow the message (test_reports.py).
        text = bus.dialog_texts()[0]
        status = program.readings()[-1][1]
        self.assertNotEqual(status, 0)
        self.assertEqual(
            text, f"Error de lectura del conversor (código {status}). La medición se detuvo.")
        program.answer("Return")
        buttons = bus.names("push button")
        self.assertIn("Start", buttons)
        self.assertNotIn("Stop", buttons)
        self.assertTrue(bus.enabled("push button", "Copiar"))
        self.assertTrue(bus.enabled("push button", "Salir"))


class ClipboardLocales(EndToEndCase):
    """The copied numbers are plain numbers a spreadsheet reads in every locale: ASCII digits
    and "-", the decimal separator "." or ",", on every form the clipboard offers."""

    # Volts in turn, the last held: a negative, a value a locale would group, one that rounds
    # to zero.
    SIGNAL = {"DQSIM_SIGNAL": "seq:-1.5,12.3456,-0.00004,0.25"}
    VALUES = [b"-1500.0", b"12345.6", b"0.0", b"250.0"]

    def check(self, name, separator):
        if name == "C":
            locale, env = "C.UTF-8", {}
        else:
            locale, env = f"{name}.UTF-8", {"LOCPATH": harness.generated_locale(name)}
        program = self.start(board=self.SIGNAL, locale=locale, extra_env=env)
        # Fewer readings than the default filter's window: each smoothed value is its reading.
        program.record(8)
        program.click(COPIAR)
        count = len(successful(program.readings()))
        self.assertLess(count, 64)
        expected = b"".join(b"+%d\t%s\r" % (100 * i, self.VALUES[min(i, 3)].replace(b".", separator))
                            for i in range(count))
        for target in ("UTF8_STRING", "STRING"):
            with self.subTest(target=target):
                self.assertEqual(program.wait_clipboard(target), expected)

    def test_c(self):
        self.check("C", b".")

    def test_en_us(self):
        self.check("en_US", b".")

    def test_es_es(self):
        self.check("es_ES", b",")

    def test_de_de(self):
        self.check("de_DE", b",")

    def test_sv_se_minus_sign(self):
        self.check("sv_SE", b",")

    def test_eu_es_minus_sign(self):
        self.check("eu_ES", b",")

    def test_he_il_direction_mark(self):
        self.check("he_IL", b".")

    def test_ar_eg_native_digits(self):
        self.check("ar_EG", b".")

    def test_fa_ir_native_digits(self):
        self.check("fa_IR", b".")

    def test_bn_bd_native_digits(self):
        self.check("bn_BD", b".")


class SlowBoard(EndToEndCase):
    """A board slower than the interval, a reading that hangs, a program that stops: every
    copied time stamp stays within the catch-up bound (1 s) of the moment its reading began,
    measured from the board's trace, and a Stop takes effect within one reading."""

    BEHIND = "El conversor no alcanza a leer cada 100 ms. La medición se detuvo."
    BOUND_MS = 1000

    def began_ns(self, program):
        """When each successful reading began, from the trace."""
        return [int(row[0]) for row in program.trace("dqVIn") if int(row[-1]) == 0]

    def check_stamps(self, program, began):
        program.click(COPIAR)
        copied = program.wait_clipboard()
        # The board host finishes a reading the window no longer waits for (its answer came
        # after Stop, or later than the bound): the board traced it, the run does not hold it.
        kept = copied.count(b"\r")
        self.assertIn(kept, (len(began) - 1, len(began)))
        self.assertEqual(copied, expected_lines(kept, b"1500.0"))
        # Relative to the first reading, which itself is on time within half an interval.
        for n, t in enumerate(began[:kept]):
            late_ms = (t - began[0]) / 1e6 - 100 * n
            self.assertLessEqual(late_ms, self.BOUND_MS + 50, f"reading {n}")
            self.assertGreaterEqual(late_ms, -100, f"reading {n}")

    def check_falls_behind(self, delays, message=BEHIND):
        bus = self.accessibility()
        program = self.start(board={**CONST_1_5, "DQSIM_READ_DELAY_MS": delays})
        program.click(START)
        self.assertEqual(bus.dialog_texts(), [message])
        program.answer("Return")
        self.assertTrue(bus.enabled("push button", "Copiar"))
        self.check_stamps(program, self.began_ns(program))

    def test_120_ms_per_reading_stops_with_the_message(self):
        self.check_falls_behind("120")

    def test_200_ms_per_reading_stops_with_the_message(self):
        self.check_falls_behind("200")

    def test_500_ms_per_reading_stops_with_the_message(self):
        self.check_falls_behind("500")

    def test_reading_that_hangs_5_s_is_told_as_not_answering(self):
        # Asked on time and still inside the library at the bound: not a board too slow.
        self.check_falls_behind(",".join(["0"] * 10 + ["5000", "0"]),
                                "La biblioteca del conversor no respondió a la lectura en 1 s. La "
                                "medición se detuvo; las muestras tomadas se conservan.")

    def test_90_ms_per_reading_keeps_pace(self):
        program = self.start(board={**CONST_1_5, "DQSIM_READ_DELAY_MS": "90"})
        program.record(30)
        time.sleep(0.3)
        self.assertIsNone(self.x.window_named(harness.DIALOG_TITLE))
        self.check_stamps(program, self.began_ns(program))

    def test_stop_on_a_slow_board_takes_effect_within_one_reading(self):
        program = self.start(board={**CONST_1_5, "DQSIM_READ_DELAY_MS": "120"})
        program.click(START)
        program.wait_readings(10)
        program.click(START)
        clicked = time.monotonic_ns()  # the click is on its way to the program
        time.sleep(1.0)
        self.assertIsNone(self.x.window_named(harness.DIALOG_TITLE))
        began = self.began_ns(program)
        # The reading under way is finished; at most one more may come before the click.
        self.assertLessEqual(len([t for t in began if t > clicked]), 1)
        self.check_stamps(program, began)

    def dismiss_any_message(self, program):
        """The run may have stopped itself before the Stop was handled: its message then
        swallowed the click, and is answered here."""
        time.sleep(1.0)
        if self.x.window_named(harness.DIALOG_TITLE) is not None:
            program.answer("Return")

    def check_nothing_after(self, program, pressed_ns):
        began = self.began_ns(program)
        self.assertTrue(program.alive())
        for n, t in enumerate(began):
            self.assertLessEqual(t, pressed_ns + 100_000_000, f"reading {n} began after Stop")
        self.check_stamps(program, began)

    def test_stop_during_a_hung_reading_takes_no_later_slot(self):
        program = self.start(
            board={**CONST_1_5, "DQSIM_READ_DELAY_MS": ",".join(["0"] * 10 + ["5000", "0"])})
        program.click(START)
        program.wait_readings(10)
        time.sleep(1.5)  # inside the eleventh reading, which hangs
        pressed = time.monotonic_ns()
        program.click(START)
        self.dismiss_any_message(program)
        # Past the end of the hang: the board host, still inside the reading no one wanted
        # after its grace, was ended, and the reading never finished.
        time.sleep(3.0)
        self.check_nothing_after(program, pressed)
        self.assertEqual(len(self.began_ns(program)), 10)

    def test_stop_while_the_program_is_stopped_takes_no_later_slot(self):
        program = self.start(board=CONST_1_5)
        program.click(START)
        program.wait_readings(10)
        os.kill(program.process.pid, signal.SIGSTOP)
        try:
            time.sleep(1.5)
            pressed = time.monotonic_ns()
            program.click(START)
            time.sleep(1.5)
        finally:
            os.kill(program.process.pid, signal.SIGCONT)
        self.dismiss_any_message(program)
        self.check_nothing_after(program, pressed)


class Leaving(EndToEndCase):
    def test_salir_right_after_start_up_ends_without_a_question(self):
        program = self.start()
        program.click(SALIR)
        # A question would hold the program up until the deadline.
        self.assertExits(program, 0)

    def test_close_box_right_after_start_up_ends_without_a_question(self):
        program = self.start()
        program.close_box()
        self.assertExits(program, 0)

    def test_close_box_after_unsaved_run_asks_and_no_keeps_the_run(self):
        program = self.start(board=CONST_1_5)
        program.record(3)
        program.close_box()
        program.answer("n")
        self.assertTrue(program.alive())
        self.assertEqual(self.x.window_named(harness.MAIN_TITLE), program.window())
        program.click(COPIAR)
        count = len(successful(program.readings()))
        self.assertEqual(program.wait_clipboard(), expected_lines(count, b"1500.0"))
        # Copied, so nothing is unsaved any more: the close box ends at once.
        program.close_box()
        self.assertExits(program, 0)

    def test_close_box_after_unsaved_run_answered_yes_ends(self):
        program = self.start(board=CONST_1_5)
        program.record(3)
        program.close_box()
        program.answer("y")
        self.assertExits(program, 0)

    def test_spanish_question_answers_si_or_no(self):
        if not harness.have_locale("es_ES.UTF-8"):
            self.skipTest("the es_ES.UTF-8 locale is not generated (scripts/deps makes it)")
        bus = self.accessibility()
        program = self.start(board=CONST_1_5, locale="es_ES.UTF-8")
        program.record(3)
        program.click(SALIR)
        self.assertEqual(bus.dialog_texts(),
                         ["Existen datos sin salvar.\n¿Desea salir de todas formas?"])
        self.assertIsNotNone(bus.find("push button", "Sí"))
        self.assertIsNotNone(bus.find("push button", "No"))
        program.answer("n")
        self.assertTrue(program.alive())
        program.click(SALIR)
        program.answer("s")
        self.assertExits(program, 0)


class CopiedRunAfterTheEnd(EndToEndCase):
    """A copied run still pastes once the program has ended."""

    LOST = "Los datos copiados se perderán al cerrar el programa.\n¿Desea salir de todas formas?"

    def copied(self, **kwargs):
        program = self.start(board=CONST_1_5, **kwargs)
        program.record(3)
        program.click(COPIAR)
        count = len(successful(program.readings()))
        run = expected_lines(count, b"1500.0")
        self.assertEqual(program.wait_clipboard(), run)
        return program, run

    def files(self):
        return sorted(os.path.relpath(os.path.join(top, name), self.workdir)
                      for top, _, names in os.walk(self.workdir) for name in names)

    def test_without_a_clipboard_manager_xclip_keeps_the_run(self):
        program, run = self.copied()
        before = self.files()
        program.click(SALIR)
        self.assertExits(program, 0)
        self.assertEqual(self.x.clipboard(), run)
        self.assertEqual(self.x.clipboard("STRING"), run)
        # Handed over through a pipe: no file of it anywhere the program may write.
        self.assertEqual(self.files(), before)

    def test_a_clipboard_manager_takes_the_run_over(self):
        from clipboard_manager import ClipboardManager

        manager = ClipboardManager(self.x.display)
        self.addCleanup(manager.close)
        program, run = self.copied()
        program.close_box()
        self.assertExits(program, 0)
        self.assertEqual(manager.saves, 1)
        self.assertTrue(manager.owns_clipboard())
        self.assertEqual(self.x.clipboard(), run)

    def test_without_a_tool_salir_asks_and_no_keeps_the_window(self):
        bus = self.accessibility()
        # A PATH without xclip or wl-copy.
        program, run = self.copied(extra_env={"PATH": self.workdir})
        program.click(SALIR)
        self.assertEqual(bus.dialog_texts(), [self.LOST])
        program.answer("Return")  # No is the default
        self.assertTrue(program.alive())
        self.assertEqual(self.x.clipboard(), run)
        program.close_box()
        program.answer("y")
        self.assertExits(program, 0)
        self.assertIsNone(self.x.clipboard())


class StartUp(EndToEndCase):
    def test_refused_error_handling_ends_before_the_window(self):
        bus = self.accessibility()
        program = self.start(board={"DQSIM_ERRHANDLING_STATUS": "9"})
        # The program says that it ends, first; the driver's words go under.
        self.assertEqual(bus.dialog_texts(), [
            "El conversor rechazó dqErrHandling(3, 0) (código 9). El programa termina.",
            "dqw32: dqErrHandling: error 9: error handling not set"])
        program.answer("Return")
        self.assertExits(program, 1)
        self.assertIsNone(self.x.window_named(harness.MAIN_TITLE))
        # Stderr has the same line; nothing was asked of the board after that.
        self.assertIn("dqw32: dqErrHandling: error 9", program.log())
        self.assertEqual(program.trace("dqGetConfig"), [])


class BoardWithoutChannels(EndToEndCase):
    def test_says_so_and_start_does_nothing(self):
        bus = self.accessibility()
        program = self.start(board={"DQSIM_AI_CHANNELS": "0"})
        self.assertEqual(bus.dialog_texts(), ["Board 0 does not have analog input channels."])
        program.answer("Return")
        self.assertFalse(bus.enabled("push button", "Start"))
        program.click(START)
        # Salir is disabled during a run, so it ends the program only if Start did nothing.
        program.click(SALIR)
        self.assertExits(program, 0)
        self.assertEqual(program.trace("dqVIn"), [])


class NegativeChannelCount(EndToEndCase):
    def test_lowest_count_reads_a_negative_channel(self):
        # FirstChannel + count - 1 lies below the 32-bit channels: the lowest one is asked for.
        program = self.start(board={**CONST_1_5, "DQSIM_AI_CHANNELS": "-2147483648"})
        program.click(START)
        program.wait_readings(1)
        (first, *_) = program.trace("dqVIn")
        self.assertEqual(first[3], "-2147483648")
        self.assertTrue(program.alive(), program.log())


class ComediBoard(EndToEndCase):
    """The program beside the Comedi driver, on a machine without a Comedi device."""

    def test_without_a_device_says_no_channels(self):
        executable = os.environ.get("LP_COMEDI_PROGRAM")
        if not executable or not os.path.exists(executable):
            self.skipTest("the Comedi driver is not built (comedilib missing)")
        if os.path.exists("/dev/comedi0"):
            self.skipTest("a Comedi device is present")
        bus = self.accessibility()
        program = self.start(executable=executable)
        # With the reason the driver held back while discovery had it silenced.
        self.assertEqual(bus.dialog_texts(),
                         ["Board 0 does not have analog input channels.",
                          "dqw32: dqGetConfig: error 1: cannot open /dev/comedi0: "
                          "No such file or directory"])
        program.answer("Return")
        self.assertFalse(bus.enabled("push button", "Start"))
        program.click(SALIR)
        self.assertExits(program, 0)


class DriverLoading(EndToEndCase):
    """The driver is taken from the program's directory or the system's library path, and
    never from the current directory, where anybody may have put a file of that name."""

    def setUp(self):
        super().setUp()
        self.missing_entry = os.environ.get("LP_MISSING_ENTRY_LIB")
        if not self.missing_entry or not os.path.exists(self.missing_entry):
            self.skipTest("LP_MISSING_ENTRY_LIB does not name the built library without dqVIn")
        # The program gets a clean environment: no LD_LIBRARY_PATH points the dynamic loader
        # anywhere.

    def program_alone(self, with_driver=None):
        """A copy of the program in a directory of its own, with `with_driver` beside it."""
        place = self.subdir("program")
        executable = harness.copy_program(place)
        if with_driver:
            shutil.copy2(with_driver, os.path.join(place, DRIVER))
        return place, executable

    def planted(self, library):
        place = self.subdir("cwd")
        shutil.copy2(library, os.path.join(place, DRIVER))
        return place

    def test_library_in_current_directory_is_not_loaded(self):
        bus = self.accessibility()
        place, executable = self.program_alone()
        cwd = self.planted(os.path.join(harness.bin_dir(), DRIVER))
        program = self.start(executable=executable, cwd=cwd, board=CONST_1_5)
        (text,) = bus.dialog_texts()
        self.assertIn(DRIVER, text)
        self.assertIn(place, text)
        self.assertNotIn(cwd, text)
        program.answer("Return")
        self.assertExits(program, 1)
        # The simulated board traces every call: the planted copy was never called.
        self.assertEqual(program.trace(), [])

    def test_library_in_current_directory_does_not_replace_the_programs_own(self):
        cwd = self.planted(self.missing_entry)
        program = self.start(cwd=cwd, board=CONST_1_5)
        program.window()
        self.assertNotEqual(program.trace("dqDeclareRevision"), [])
        program.record(2)
        program.click(COPIAR)
        count = len(successful(program.readings()))
        self.assertEqual(program.wait_clipboard(), expected_lines(count, b"1500.0"))
        program.click(SALIR)
        self.assertExits(program, 0)

    def check_library_path_never_means_the_current_directory(self, library_path):
        bus = self.accessibility()
        place, executable = self.program_alone()
        cwd = self.planted(os.path.join(harness.bin_dir(), DRIVER))
        program = self.start(executable=executable, cwd=cwd, board=CONST_1_5,
                             extra_env={"LD_LIBRARY_PATH": library_path})
        (text,) = bus.dialog_texts()
        self.assertTrue(text.startswith(f"No se encontró la biblioteca del conversor {DRIVER} en "
                                        f"{place}"), text)
        program.answer("Return")
        self.assertExits(program, 1)
        self.assertEqual(program.trace(), [])

    def test_empty_library_path_entry_does_not_reach_the_current_directory(self):
        # What "$LD_LIBRARY_PATH:/opt/x" gives when the variable was unset.
        self.check_library_path_never_means_the_current_directory("/opt/x:")

    def test_relative_library_path_entry_does_not_reach_the_current_directory(self):
        self.check_library_path_never_means_the_current_directory(".")

    def test_proc_view_of_the_current_directory_in_library_path_does_not_reach_it(self):
        self.check_library_path_never_means_the_current_directory("/opt/x:/proc/self/cwd")

    def test_full_library_path_entry_is_kept_while_it_is_the_current_directory(self):
        _, executable = self.program_alone()
        cwd = self.planted(os.path.join(harness.bin_dir(), DRIVER))
        program = self.start(executable=executable, cwd=cwd, board=CONST_1_5,
                             extra_env={"LD_LIBRARY_PATH": cwd})
        program.window()
        self.assertNotEqual(program.trace("dqDeclareRevision"), [])
        program.click(SALIR)
        self.assertExits(program, 0)

    def check_plugin_folders_never_read_against_the_current_directory(self, variable, folder):
        # A working copy of the window system's plug-in where Qt would take it first from.
        plugin = os.path.join(QT_PLUGINS, "platforms", "libqxcb.so")
        if not os.path.exists(plugin):
            self.skipTest(f"{plugin} is not installed")
        cwd = self.subdir("cwd")
        os.makedirs(os.path.join(cwd, folder), exist_ok=True)
        shutil.copy2(plugin, os.path.join(cwd, folder))
        program = self.start(cwd=cwd, board=CONST_1_5,
                             extra_env={variable: ".", "LD_DEBUG": "files",
                                        "QT_DEBUG_PLUGINS": "1"})
        program.window()
        program.click(SALIR)
        self.assertExits(program, 0)
        # The dynamic loader names every file it loads, and Qt every file it reads as a plug-in.
        log = program.log().splitlines()
        self.assertTrue(any("file=" in line and "platforms/libqxcb.so" in line for line in log))
        self.assertEqual([line for line in log if os.path.realpath(cwd) in line], [])

    def test_relative_plugin_path_is_not_read_against_the_current_directory(self):
        # Qt takes the window system's plug-ins from its platforms/ subdirectory.
        self.check_plugin_folders_never_read_against_the_current_directory("QT_PLUGIN_PATH",
                                                                           "platforms")

    def test_relative_platform_plugin_path_is_not_read_against_the_current_directory(self):
        # That directory holds the plug-ins themselves.
        self.check_plugin_folders_never_read_against_the_current_directory(
            "QT_QPA_PLATFORM_PLUGIN_PATH", ".")

    def test_broken_library_beside_the_program_is_an_error_of_its_own(self):
        bus = self.accessibility()
        place, executable = self.program_alone()
        open(os.path.join(place, DRIVER), "wb").close()  # zero length
        # A working copy elsewhere must not stand in for it.
        program = self.start(executable=executable, board=CONST_1_5,
                             extra_env={"LD_LIBRARY_PATH": harness.bin_dir()})
        (text,) = bus.dialog_texts()
        self.assertTrue(text.startswith(
            f"La biblioteca del conversor {os.path.join(place, DRIVER)} no se pudo cargar: "), text)
        self.assertIn("file too short", text)
        self.assertNotIn("No se encontró", text)
        program.answer("Return")
        self.assertExits(program, 1)
        self.assertEqual(program.trace(), [])

    def test_library_without_an_entry_point_is_refused(self):
        bus = self.accessibility()
        _, executable = self.program_alone(with_driver=self.missing_entry)
        program = self.start(executable=executable)
        (text,) = bus.dialog_texts()
        self.assertIn("dqVIn", text)
        program.answer("Return")
        self.assertExits(program, 1)

    def test_library_whose_entry_point_is_data_is_refused_at_start_up(self):
        # It would load, and end the program at Start.
        data = os.environ.get("LP_DATA_ENTRY_LIB")
        if not data or not os.path.exists(data):
            self.skipTest("LP_DATA_ENTRY_LIB does not name the built library")
        bus = self.accessibility()
        place, executable = self.program_alone(with_driver=data)
        program = self.start(executable=executable)
        self.assertEqual(bus.dialog_texts(),
                         [f"La biblioteca del conversor {os.path.join(place, DRIVER)} no se pudo "
                          "cargar: el punto de entrada dqVIn no es código ejecutable"])
        program.answer("Return")
        self.assertExits(program, 1)

    def test_library_with_a_symbol_defined_nowhere_is_refused_at_start_up(self):
        # Bound lazily, it would load, and end the program at its first reading.
        absent = os.environ.get("LP_ABSENT_FUNCTION_LIB")
        if not absent or not os.path.exists(absent):
            self.skipTest("LP_ABSENT_FUNCTION_LIB does not name the built library")
        bus = self.accessibility()
        place, executable = self.program_alone(with_driver=absent)
        program = self.start(executable=executable)
        (text,) = bus.dialog_texts()
        self.assertTrue(text.startswith(
            f"La biblioteca del conversor {os.path.join(place, DRIVER)} no se pudo cargar: "), text)
        self.assertIn("undefined symbol: lp_absent_function", text)
        program.answer("Return")
        self.assertExits(program, 1)

    def test_library_beside_the_program_in_a_folder_not_named_in_utf8_is_found(self):
        place = os.path.join(os.fsencode(self.workdir), b"medici\xf3n")
        os.makedirs(place)
        executable = harness.copy_program(place)
        shutil.copy2(os.fsencode(os.path.join(harness.bin_dir(), DRIVER)),
                     os.path.join(place, os.fsencode(DRIVER)))
        program = self.start(executable=executable, board=CONST_1_5)
        program.window()
        self.assertNotEqual(program.trace("dqDeclareRevision"), [])
        program.click(SALIR)
        self.assertExits(program, 0)


if __name__ == "__main__":
    unittest.main()
