#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""The board's library in the board host, a process of its own: a library that crashes,
hangs or runs a loop of its own never loses a run nor freezes the window. The library is the
misbehaving one of tests/host (MisbehavingBoard.cpp): reading n reads n * 100 mV, counted over
every host, and at reading BOARD_FAULT_AT it does what BOARD_FAULT says."""

import os
import signal
import time
import unittest

import harness
from harness import COPIAR, FILTRO, SALIR, START, EndToEndCase, wait_for

STOPPED = "La biblioteca del conversor dejó de funcionar ({}). La medición se detuvo; las " \
          "muestras tomadas se conservan."
NOT_ANSWERED = "La biblioteca del conversor no respondió a la lectura en 1 s. La medición se " \
               "detuvo; las muestras tomadas se conservan."
# A fault is the signal's own, not a sanitizer's report of it.
SIGNALS_AS_THEY_ARE = {"ASAN_OPTIONS": ":".join(
    [o for o in os.environ.get("ASAN_OPTIONS", "").split(":") if o] +
    ["handle_segv=0", "handle_abort=0"])}
FAULT_AT = 6


def group_runs(group):
    """Whether a process of the process group still runs (a zombie has ended)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[2]) == group and fields[0] != "Z":
            return True
    return False


def lines(first, count):
    """The copied lines of `count` readings from reading `first` on, unsmoothed."""
    return b"".join(b"+%d\t%.1f\r" % (100 * i, 100.0 * (first + i)) for i in range(count))


class HostCase(EndToEndCase):
    def setUp(self):
        super().setUp()
        folder = os.environ.get("LP_MISBEHAVING_DIR")
        if not folder or not os.path.exists(os.path.join(folder, harness.PROGRAM)):
            self.skipTest("LP_MISBEHAVING_DIR does not name the misbehaving driver's folder")
        self.executable = os.path.join(folder, harness.PROGRAM)
        self.calls = os.path.join(self.workdir, "calls")

    def start_misbehaving(self, extra_env=None, **settings):
        board = {"BOARD_CALLS": self.calls, **settings}
        return self.start(executable=self.executable, board=board,
                          extra_env={**SIGNALS_AS_THEY_ARE, **(extra_env or {})})

    def begun(self):
        """The readings the library began, in every host."""
        try:
            with open(self.calls) as f:
                return len(f.read().splitlines())
        except FileNotFoundError:
            return 0

    def wait_begun(self, count):
        wait_for(f"{count} readings begun", lambda: self.begun() >= count)

    def host_pid(self, program):
        """The board host the program runs now."""
        def child():
            path = f"/proc/{program.process.pid}/task/{program.process.pid}/children"
            with open(path) as f:
                children = [int(pid) for pid in f.read().split()]
            for pid in children:
                try:
                    if os.readlink(f"/proc/{pid}/exe").endswith("/" + harness.HOST):
                        return pid
                except OSError:
                    pass
            return None
        return wait_for("the board host", child)

    def copy(self, program):
        program.click(COPIAR)
        return program.wait_clipboard()

    def check_next_start_records(self, program, first):
        """A later Start records with a fresh host, from reading `first` on."""
        before = self.begun()
        program.click(START)
        self.wait_begun(before + 3)
        program.click(START)
        copied = self.copy(program)
        kept = copied.count(b"\r")
        self.assertGreaterEqual(kept, 2, copied)
        self.assertEqual(copied, lines(first, kept))


class LibraryCrash(HostCase):
    """A crash mid-run: the window stays, says how the library ended, keeps every reading taken
    before the crash for Copiar, and the next Start records with a fresh host."""

    def check_crash(self, fault, how):
        bus = self.accessibility()
        program = self.start_misbehaving(BOARD_FAULT=fault, BOARD_FAULT_AT=str(FAULT_AT))
        program.click(START)
        self.assertEqual(bus.dialog_texts(), [STOPPED.format(how)])
        program.answer("Return")
        self.assertTrue(program.alive())
        self.assertEqual(self.copy(program), lines(1, FAULT_AT - 1))
        self.check_next_start_records(program, FAULT_AT + 1)

    def test_null_write(self):
        self.check_crash("null", "la señal SIGSEGV")

    def test_abort(self):
        self.check_crash("abort", "la señal SIGABRT")

    def test_stack_overflow(self):
        self.check_crash("stack", "la señal SIGSEGV")

    def test_cxx_exception(self):
        self.check_crash("cxx", "la señal SIGABRT")

    def test_exit_3(self):
        self.check_crash("exit", "el código de salida 3")

    def test_garbage_on_the_channel(self):
        self.check_crash("garbage", "envió un mensaje que no es de los suyos")

    def test_sigkill_of_the_host(self):
        bus = self.accessibility()
        program = self.start_misbehaving()
        program.click(START)
        self.wait_begun(5)
        os.kill(self.host_pid(program), signal.SIGKILL)
        self.assertEqual(bus.dialog_texts(), [STOPPED.format("la señal SIGKILL")])
        begun = self.begun()
        program.answer("Return")
        copied = self.copy(program)
        # Every reading answered before the kill; one begun and never answered is not there.
        kept = copied.count(b"\r")
        self.assertIn(kept, (begun - 1, begun))
        self.assertEqual(copied, lines(1, kept))
        self.check_next_start_records(program, begun + 1)


class LibraryHang(HostCase):
    """A reading that blocks: the window goes on, Stop answers at once and drops the late
    answer, and without Stop the catch-up bound stops the run; a later Start records."""

    def check_stop_during_the_block(self, fault):
        bus = self.accessibility()
        program = self.start_misbehaving(BOARD_FAULT=fault, BOARD_FAULT_AT=str(FAULT_AT))
        program.click(START)
        self.wait_begun(FAULT_AT)
        # Inside the blocked reading, the window answers: its list opens, and closes.
        before = set(self.x.mapped_windows())
        program.click(FILTRO)
        popup = wait_for("the list to open", lambda: set(self.x.mapped_windows()) - before)
        self.x.key(popup.pop(), "Escape")
        wait_for("the list to close", lambda: set(self.x.mapped_windows()) <= before)
        # Stop, while the library is still inside the reading: the caption says Start within a
        # fraction of a second, where a blocked window would say nothing for the block's length.
        self.assertEqual(self.begun(), FAULT_AT)
        program.click(START)
        wait_for("the caption Start", lambda: bus.find("push button", "Start"), 1.0)
        self.assertTrue(bus.enabled("push button", "Copiar"))
        self.assertIsNone(self.x.window_named(harness.DIALOG_TITLE))
        self.assertEqual(self.copy(program), lines(1, FAULT_AT - 1))
        self.check_next_start_records(program, FAULT_AT + 1)

    def test_stop_during_a_reading_blocked_10_s(self):
        self.check_stop_during_the_block("hang:10000")

    def test_stop_during_a_reading_blocked_for_ever(self):
        self.check_stop_during_the_block("hang:")

    def test_without_stop_the_catch_up_bound_stops_the_run(self):
        bus = self.accessibility()
        program = self.start_misbehaving(BOARD_FAULT="hang:", BOARD_FAULT_AT=str(FAULT_AT))
        program.click(START)
        self.assertEqual(bus.dialog_texts(), [NOT_ANSWERED])
        program.answer("Return")
        self.assertEqual(self.copy(program), lines(1, FAULT_AT - 1))
        self.check_next_start_records(program, FAULT_AT + 1)

    def test_a_killed_window_takes_a_blocked_host_with_it(self):
        program = self.start_misbehaving(BOARD_FAULT="hang:", BOARD_FAULT_AT=str(FAULT_AT))
        program.click(START)
        self.wait_begun(FAULT_AT)
        host = self.host_pid(program)
        program.process.kill()
        program.process.wait()
        wait_for("the host to end", lambda: not group_runs(host), 1.0)

    def test_a_loop_of_its_own_inside_a_reading_puts_nothing_into_another_run(self):
        program = self.start_misbehaving(BOARD_FAULT="nested", BOARD_FAULT_AT=str(FAULT_AT))
        program.click(START)
        self.wait_begun(FAULT_AT)
        # Stop, Start and Yes while the library is inside the call: it answers 999 mV later.
        program.click(START)
        program.click(START)
        program.answer("y")
        self.wait_begun(FAULT_AT + 4)
        time.sleep(1.5)  # past the end of the library's loop
        program.click(START)
        copied = self.copy(program)
        self.assertNotIn(b"999.0", copied)
        kept = copied.count(b"\r")
        self.assertGreaterEqual(kept, 3, copied)
        self.assertEqual(copied, lines(FAULT_AT + 1, kept))


class LibraryReports(HostCase):
    """What the library reports, from inside a reading, a signal handler or a thread of its
    own: shown once per run, in one box that keeps Stop within reach, and never a deadlock."""

    SAID = "La placa avisa."

    def check_reports(self, fault):
        bus = self.accessibility()
        program = self.start_misbehaving(BOARD_FAULT=fault, BOARD_FAULT_AT="1")
        program.click(START)
        self.assertEqual(bus.dialog_texts(), [self.SAID])
        self.wait_begun(15)
        # The box is open, the run goes on behind it, and a click on Stop stops it.
        self.assertTrue(bus.find("push button", "Stop"))
        program.click(START)
        wait_for("the caption Start", lambda: bus.find("push button", "Start"))
        time.sleep(0.5)
        boxes = [w for w, name in self.x.visible_windows().items()
                 if name == harness.DIALOG_TITLE]
        self.assertEqual(len(boxes), 1)
        program.answer("Return")
        copied = self.copy(program)
        kept = copied.count(b"\r")
        self.assertGreaterEqual(kept, 14)
        self.assertEqual(copied, lines(1, kept))
        self.assertIn("el conversor repitió", program.log())

    def test_every_reading_reports(self):
        self.check_reports("reports")

    def test_reports_from_a_signal_handler(self):
        self.check_reports("signal-report")

    def test_reports_from_a_thread_of_the_library(self):
        self.check_reports("thread-report")


class LibraryStartUp(HostCase):
    """A crash or a block as the library loads or in discovery: a message, and status 1,
    within a bound."""

    def check_start_up(self, fault, text, where="BOARD_START_FAULT"):
        bus = self.accessibility()
        program = self.start_misbehaving(**{where: fault})
        self.assertEqual(bus.dialog_texts(), [text])
        program.answer("Return")
        self.assertExits(program, 1)

    def test_crash_in_discovery(self):
        self.check_start_up("null", "La biblioteca del conversor dejó de funcionar (la señal "
                                    "SIGSEGV). El programa termina.")

    def test_crash_while_the_library_loads(self):
        self.check_start_up("abort", "La biblioteca del conversor dejó de funcionar (la señal "
                                     "SIGABRT). El programa termina.", "BOARD_LOAD_FAULT")

    def test_block_in_discovery_longer_than_the_bound(self):
        self.check_start_up("hang:", "La biblioteca del conversor no respondió en 5 s. El "
                                     "programa termina.")



class LibraryAttacks(HostCase):
    """A library that floods the channel, leaves children behind, signals its group, says
    nothing in odd ways or starts slowly: the window stays the user's, Stop answers, every
    reading the library answered in time is kept, the next Start records, and Salir leaves no
    process of the host's group."""

    # Generous for the test; the benchmark (bench/) gives the figure.
    STOP_BOUND_S = 1.0

    def stop(self, bus, program):
        """Stop, and how long its caption took to say Start."""
        program.click(START)
        clicked = time.monotonic()
        wait_for("the caption Start", lambda: bus.find("push button", "Start"), 10)
        return time.monotonic() - clicked

    def close_boxes(self, program):
        while self.x.window_named(harness.DIALOG_TITLE) is not None:
            program.answer("Return")

    def check_salir_ends_the_group(self, program, group):
        self.close_boxes(program)
        program.click(SALIR)
        self.assertExits(program, 0)
        wait_for("the host's process group to end", lambda: not group_runs(group), 5)

    def check_storm(self, fault, begun):
        bus = self.accessibility()
        program = self.start_misbehaving(BOARD_FAULT=fault, BOARD_FAULT_AT=str(FAULT_AT))
        program.click(START)
        self.wait_begun(begun)
        group = self.host_pid(program)
        self.assertLess(self.stop(bus, program), self.STOP_BOUND_S)
        self.close_boxes(program)
        copied = self.copy(program)
        kept = copied.count(b"\r")
        # Every reading but the one still inside the library at Stop.
        self.assertIn(kept, (self.begun() - 1, self.begun()))
        self.assertGreaterEqual(kept, begun - 1)
        self.assertEqual(copied, lines(1, kept))
        # The next Start records, the storm going on or not.
        first = self.begun() + 1
        program.click(START)
        self.wait_begun(first + 3)
        self.assertLess(self.stop(bus, program), self.STOP_BOUND_S)
        self.close_boxes(program)
        copied = self.copy(program)
        kept = copied.count(b"\r")
        self.assertGreaterEqual(kept, 3, copied)
        self.assertEqual(copied, lines(first, kept))
        self.check_salir_ends_the_group(program, group)

    def test_a_storm_of_reports_from_two_threads(self):
        self.check_storm("storm-threads", FAULT_AT + 10)

    def test_a_storm_of_frames_written_onto_the_channel(self):
        self.check_storm("storm-fd3", FAULT_AT + 10)

    def test_a_storm_of_reports_in_a_loop_inside_a_reading(self):
        self.check_storm("storm-loop", FAULT_AT)

    def check_crash(self, fault, how):
        bus = self.accessibility()
        program = self.start_misbehaving(BOARD_FAULT=fault, BOARD_FAULT_AT=str(FAULT_AT))
        program.click(START)
        group = self.host_pid(program)
        self.assertEqual(bus.dialog_texts(), [STOPPED.format(how)])
        program.answer("Return")
        self.assertTrue(program.alive())
        # Nothing of the child's: the host's readings alone.
        self.assertEqual(self.copy(program), lines(1, FAULT_AT - 1))
        wait_for("the host's process group to end", lambda: not group_runs(group), 5)
        self.check_next_start_records(program, FAULT_AT + 1)
        self.check_salir_ends_the_group(program, self.host_pid(program))

    def test_a_child_that_holds_the_channel_and_a_crash(self):
        self.check_crash("fork-crash", "la señal SIGSEGV")

    def test_a_child_that_answers_for_a_crashed_host(self):
        self.check_crash("fork-answer", "la señal SIGSEGV")

    def test_kill_0_sigterm_reaches_the_host_alone(self):
        self.check_crash("kill-group", "la señal SIGTERM")

    def test_a_message_of_no_bytes(self):
        self.check_crash("zero-length", "envió un mensaje que no es de los suyos")

    def test_empty_reports_are_none(self):
        bus = self.accessibility()
        program = self.start_misbehaving(BOARD_FAULT="empty-report", BOARD_FAULT_AT="2")
        program.click(START)
        self.wait_begun(FAULT_AT + 4)
        group = self.host_pid(program)
        self.assertLess(self.stop(bus, program), self.STOP_BOUND_S)
        self.assertIsNone(self.x.window_named(harness.DIALOG_TITLE))
        copied = self.copy(program)
        self.assertIn(copied.count(b"\r"), (self.begun() - 1, self.begun()))
        self.assertEqual(copied, lines(1, copied.count(b"\r")))
        self.check_next_start_records(program, self.begun() + 1)
        self.check_salir_ends_the_group(program, group)

    def test_few_descriptors_left_then_a_crash_and_salir(self):
        bus = self.accessibility()
        # The undefined-behaviour sanitizer tells an object's type through a pipe, which a
        # process without descriptors left cannot make: it then reports every virtual call.
        with open(self.executable, "rb") as f:
            if b"libubsan.so" in f.read():
                self.skipTest("a sanitizer build cannot run out of descriptors")
        program = self.start_misbehaving(BOARD_FAULT="prlimit", BOARD_FAULT_AT=str(FAULT_AT))
        program.click(START)
        group = self.host_pid(program)
        self.assertEqual(bus.dialog_texts(), [STOPPED.format("la señal SIGSEGV")])
        program.answer("Return")
        self.assertEqual(self.copy(program), lines(1, FAULT_AT - 1))
        # (What the next Start says, that it cannot start a host, is pinned by the host's own
        # test: out of descriptors, that box does not always take its keys here.)
        wait_for("the host's process group to end", lambda: not group_runs(group), 5)
        self.assertTrue(program.alive())
        # Salir: the copied run being one no tool can take now, the question asked where there
        # is no tool; the run is never lost silently.
        program.click(SALIR)
        self.assertEqual(bus.dialog_texts(),
                         ["Los datos copiados se perderán al cerrar el programa.\n¿Desea salir "
                          "de todas formas?"])
        program.answer("n")
        self.assertTrue(program.alive())
        self.assertEqual(program.wait_clipboard(), lines(1, FAULT_AT - 1))


class LibraryStartUpDeadline(HostCase):
    """The whole start-up has one deadline, which frames never extend, and a slow one is never
    silent."""

    def check_ends(self, settings, text, within_s):
        bus = self.accessibility()
        began = time.monotonic()
        program = self.start_misbehaving(**settings)
        group = self.host_pid(program)
        self.x.wait_window(harness.DIALOG_TITLE, within_s + 10)
        took = time.monotonic() - began
        self.assertEqual(bus.dialog_texts(), [text])
        self.assertLess(took, within_s + 0.5 + 1.0)  # and the program's own start
        program.answer("Return")
        self.assertExits(program, 1)
        self.assertFalse(group_runs(group))

    def test_every_call_slow_ends_at_the_start_up_deadline_with_a_notice(self):
        bus = self.accessibility()
        began = time.monotonic()
        program = self.start_misbehaving(BOARD_SLOW="4900")
        group = self.host_pid(program)
        # From about 2 s on the program says what it waits for.
        notice = self.x.wait_window("Esperando al conversor", 10)
        self.assertGreater(time.monotonic() - began, 1.5)
        self.x.wait_window(harness.DIALOG_TITLE, 40)
        self.assertLess(time.monotonic() - began, 30 + 0.5 + 1.0)
        self.assertEqual(bus.dialog_texts(), ["La biblioteca del conversor no terminó de "
                                              "iniciarse en 30 s. El programa termina."])
        self.x.wait_gone(notice)
        program.answer("Return")
        self.assertExits(program, 1)
        self.assertFalse(group_runs(group))

    def test_a_load_that_blocks_while_threads_send_frames(self):
        self.check_ends({"BOARD_LOAD_FAULT": "threads"},
                        "La biblioteca del conversor no terminó de cargarse en 5 s. El "
                        "programa termina.", 5)



class LibraryWithADependencyOfItsOwn(EndToEndCase):
    """A board library that finds a library of its own beside it through its run path
    ($ORIGIN), as vendors' libraries do: it records; without that library beside it, the
    message names the one missing."""

    def program_in(self, setting):
        folder = os.environ.get(setting)
        if not folder or not os.path.exists(os.path.join(folder, harness.PROGRAM)):
            self.skipTest(f"{setting} does not name the folder of the $ORIGIN library")
        return folder

    def test_it_records_beside_the_program(self):
        folder = self.program_in("LP_ORIGIN_DIR")
        bus = self.accessibility()
        program = self.start(executable=os.path.join(folder, harness.PROGRAM))
        program.click(START)
        time.sleep(0.6)  # a few readings of the library, which keeps no trace
        program.click(START)
        wait_for("the caption Start", lambda: bus.find("push button", "Start"))
        program.click(COPIAR)
        copied = program.wait_clipboard()
        kept = copied.count(b"\r")
        self.assertGreaterEqual(kept, 3, copied)
        # The dependency's 0.5 V, unsmoothed for as long as the filter has too few readings.
        self.assertEqual(copied, b"".join(b"+%d\t500.0\r" % (100 * i) for i in range(kept)))
        program.click(SALIR)
        self.assertExits(program, 0)

    def test_a_missing_dependency_is_named(self):
        folder = self.program_in("LP_ORIGIN_MISSING_DIR")
        bus = self.accessibility()
        program = self.start(executable=os.path.join(folder, harness.PROGRAM))
        self.assertEqual(bus.dialog_texts(), [
            f"La biblioteca del conversor {os.path.join(folder, harness.DRIVER)} no se pudo "
            "cargar: libdqdependency.so: cannot open shared object file: No such file or "
            "directory."])
        program.answer("Return")
        self.assertExits(program, 1)


if __name__ == "__main__":
    unittest.main()
