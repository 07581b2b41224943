# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""The board's dqw32.dll in a process of its own, under Wine: a library that crashes or is
killed in the middle of a run stops that run only, keeping every reading taken, and the next
Start records from a fresh host; a box of the library's own, in a reading or at start-up, keeps
its host until the user closes it, and is told in the program's words; a 64-bit dqw32.dll
records through the 32-bit program, beside it or in a system folder; a DLL that needs a runtime
it lacks names it, in either host; a DLL for another machine is refused with a message that says
what it is."""

import os
import re
import shutil
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wine  # noqa: E402
from wine import (DRIVER, MINGW_RUNTIME, WineCase, env_path, runtime_board,  # noqa: E402
                  wait_for, windows_path)

from harness import COPIAR, SALIR, START  # noqa: E402

# The misbehaving board misbehaves at this reading; the readings before it make the run.
FAULT_AT = 6
KEPT = "La medición se detuvo; las muestras tomadas se conservan."


def lines(first, last):
    """The copied run of the board's readings first..last, reading n being n * 100 mV."""
    return b"".join(b"+%d\t%d.0\r" % (100 * i, 100 * n)
                    for i, n in enumerate(range(first, last + 1)))


class HostCase(WineCase):
    def board(self, dll, **settings):
        """The program beside `dll` as its dqw32.dll, started with `settings` in its
        environment; the board notes each reading in calls.txt."""
        executable = self.program_without_driver()
        subprocess.run(["cp", dll, os.path.join(os.path.dirname(executable), DRIVER)],
                       check=True)
        self.calls_path = os.path.join(self.workdir, "calls.txt")
        program = self.start(executable, extra_env={"BOARD_CALLS": windows_path(self.calls_path),
                                                    **settings})
        program.executable = executable
        return program

    def calls(self):
        try:
            with open(self.calls_path) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_calls(self, count):
        wait_for(f"{count} readings of the board", lambda: len(self.calls()) >= count,
                 3 * wine.DEADLINE)

    def prefix_processes(self, command):
        """The ids of the running processes of this test's Wine prefix whose command line
        holds `command`."""
        found = subprocess.run(["pgrep", "-f", command], capture_output=True,
                               text=True).stdout.split()
        pids = []
        for pid in found:
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    environment = f.read().split(b"\0")
            except OSError:
                continue
            if b"WINEPREFIX=" + self.wine.prefix.encode() in environment:
                pids.append(pid)
        return pids

    def assertOnlyTheWindowIsShown(self):
        """A host recording shows nothing of its own: no console window."""
        self.assertEqual(list(self.x.visible_windows().values()), ["Lectura de Potenciales"])

    def copied(self, program):
        before = self.x.clipboard()
        program.click(COPIAR)
        return wait_for("the run on the clipboard",
                        lambda: (lambda text: text if text and text != before else None)(
                            self.x.clipboard()))

    def check_next_start_records(self, program, first):
        """Start records from a fresh host, going on from the board's reading `first`; Stop
        and Copiar give those readings. The reading asked for as Stop was clicked may be
        noted by the board and never taken."""
        program.click(START)
        self.wait_calls(first + 3)
        self.assertOnlyTheWindowIsShown()
        program.click(START)
        last = len(self.calls())
        text = self.copied(program)
        self.assertIn(text, (lines(first, last), lines(first, last - 1)))


class Crashes(HostCase):
    def check_crash(self, fault, how):
        """The library fails as `fault` says at reading FAULT_AT: the window stays with a
        message that says how, Copiar gives the readings before it, and Start records again."""
        program = self.board(env_path("LP_MISBEHAVING_DLL"), BOARD_FAULT=fault,
                             BOARD_FAULT_AT=str(FAULT_AT))
        program.click(START)
        dialog, text = program.dialog_text()
        self.assertIn(f"La biblioteca del conversor dejó de funcionar ({how}). {KEPT}", text)
        program.answer(dialog, "Return")
        self.assertTrue(program.alive())
        self.assertEqual(self.copied(program), lines(1, FAULT_AT - 1))
        self.check_next_start_records(program, FAULT_AT + 1)

    def test_null_write(self):
        self.check_crash("null", "la excepción 0xC0000005, acceso no válido a la memoria")

    def test_seh_exception(self):
        self.check_crash("seh", "la excepción 0xE0000042")

    def test_cxx_exception(self):
        self.check_crash("cxx", "el código de salida 3")

    def test_abort(self):
        self.check_crash("abort", "el código de salida 3")

    def test_exit_3(self):
        self.check_crash("exit", "el código de salida 3")

    def test_stack_overflow(self):
        self.check_crash("stack", "la excepción 0xC00000FD, desbordamiento de la pila")

    def test_half_a_frame_then_silence(self):
        self.check_crash("cut", "envió un mensaje que no es de los suyos")

    def test_killed_host(self):
        self.check_crash("kill", "el código de salida 1")

    def test_a_reading_that_never_returns_is_told_as_not_answering(self):
        # Asked on time and still inside the library a second later: not a board too slow.
        program = self.board(env_path("LP_MISBEHAVING_DLL"), BOARD_FAULT="hang",
                             BOARD_FAULT_AT=str(FAULT_AT))
        program.click(START)
        dialog, text = program.dialog_text()
        self.assertIn(f"La biblioteca del conversor no respondió a la lectura en 1 s. {KEPT}", text)
        program.answer(dialog, "Return")
        self.assertTrue(program.alive())
        self.assertEqual(self.copied(program), lines(1, FAULT_AT - 1))
        self.check_next_start_records(program, FAULT_AT + 1)

    def test_host_ended_from_outside_between_readings(self):
        program = self.board(env_path("LP_MISBEHAVING_DLL"))
        program.click(START)
        self.wait_calls(FAULT_AT)
        done = self.wine.run(["taskkill", "/F", "/IM", "lectura-potenciales-board-host.exe"])
        self.assertEqual(done.returncode, 0, done.stderr)
        dialog, text = program.dialog_text()
        # The status TerminateProcess was given: 1 from Windows' taskkill, 0 from Wine's.
        self.assertRegex(text, r"La biblioteca del conversor dejó de funcionar \(el código de "
                               r"salida [01]\)\. " + re.escape(KEPT))
        program.answer(dialog, "Return")
        self.assertTrue(program.alive())
        # A reading being asked for as the host was ended is noted by the board and never taken.
        taken = len(self.calls())
        self.assertIn(self.copied(program), (lines(1, taken), lines(1, taken - 1)))
        self.check_next_start_records(program, taken + 1)


class LibrarysChildren(HostCase):
    """A program the library starts is in its host's job: it ends with the host, however the
    host ends."""

    def children(self):
        """The library's children still running in this test's Wine prefix."""
        return self.prefix_processes("probe-host")

    def board_with_a_child(self, fault):
        self.note = os.path.join(self.workdir, "child.txt")
        child = os.path.join(env_path("LP_TEST_DIR"), "probe-host.exe")
        return self.board(env_path("LP_MISBEHAVING_DLL"), BOARD_FAULT=fault,
                          BOARD_FAULT_AT=str(FAULT_AT), BOARD_CHILD=windows_path(child),
                          BOARD_CHILD_NOTE=windows_path(self.note))

    def test_a_host_that_crashes_takes_them_with_it(self):
        program = self.board_with_a_child("child-null")
        program.click(START)
        dialog, text = program.dialog_text()
        self.assertIn("La biblioteca del conversor dejó de funcionar (la excepción 0xC0000005, "
                      "acceso no válido a la memoria). " + KEPT, text)
        self.assertTrue(os.path.exists(self.note), "the library started no child")
        wait_for("the library's child to end", lambda: not self.children())
        program.answer(dialog, "Return")
        self.assertEqual(self.copied(program), lines(1, FAULT_AT - 1))
        self.check_next_start_records(program, FAULT_AT + 1)

    def test_salir_takes_them_with_it(self):
        program = self.board_with_a_child("child")
        program.click(START)
        self.wait_calls(FAULT_AT + 2)
        self.assertTrue(os.path.exists(self.note), "the library started no child")
        self.assertTrue(self.children())
        program.click(START)
        self.copied(program)
        program.click(SALIR)
        self.assertExits(program, 0)
        wait_for("the library's child to end", lambda: not self.children())


class LibrarysOwnBox(HostCase):
    """The library's own message box, which waits for the user: the host is kept, however
    long the box stays, and the program says why the run stopped."""

    # Longer than every bound of the program: the grace, the catch-up, the start-up's.
    UP = 10

    def host_pids(self):
        """The board hosts of this test's Wine prefix."""
        return self.prefix_processes("lectura-potenciales-board-host")

    def library_box(self, *args):
        """The library's box "dqw32" as a program of the same desktop sees it: its texts, or
        with "ok" its OK button pressed."""
        tool = os.path.join(self.workdir, "library_box.exe")
        if not os.path.exists(tool):
            source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "library-box",
                                  "library_box.c")
            subprocess.run([env_path("LP_MINGW_CC"), "-O2", "-o", tool, source], check=True)
        done = self.wine.run([tool, "dqw32", *args])
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.decode("utf-8", "replace")

    def close_library_box(self, box):
        self.library_box("ok")
        self.x.wait_gone(box)

    def test_inside_a_reading(self):
        program = self.board(env_path("LP_MISBEHAVING_DLL"), BOARD_FAULT="box",
                             BOARD_FAULT_AT=str(FAULT_AT))
        program.click(START)
        box = self.x.wait_window("dqw32", program.wait)
        self.assertIn("La placa no responde.", self.library_box())
        dialog, text = program.dialog_text()
        self.assertIn("La biblioteca del conversor muestra un mensaje propio. " + KEPT, text)
        hosts = self.host_pids()
        self.assertEqual(len(hosts), 1)
        program.answer(dialog, "Return")
        self.assertEqual(self.copied(program), lines(1, FAULT_AT - 1))
        # A Start while the box is up is told the same, and takes nothing.
        program.click(START)
        dialog, text = program.dialog_text()
        self.assertIn("La biblioteca del conversor muestra un mensaje propio. " + KEPT, text)
        program.answer(dialog, "Return")
        time.sleep(self.UP)
        self.assertEqual(self.x.window_named("dqw32"), box)
        self.assertEqual(self.host_pids(), hosts)
        self.assertEqual(len(self.calls()), FAULT_AT)
        self.close_library_box(box)
        # The answer of the box's reading (999 mV) is dropped; the same host reads on.
        program.click(START)
        program.answer(program.wait_dialog(), "y")  # the empty run was not copied
        self.wait_calls(FAULT_AT + 3)
        self.assertOnlyTheWindowIsShown()
        program.click(START)
        last = len(self.calls())
        text = self.copied(program)
        self.assertNotIn(b"999", text)
        self.assertIn(text, (lines(FAULT_AT + 1, last), lines(FAULT_AT + 1, last - 1)))
        # One host reads on: the same one as a rule, but on a loaded machine a fresh one has
        # been seen taking over once the box had closed, the run still exact.
        self.assertEqual(len(self.host_pids()), 1)

    def check_start_up(self, status):
        program = self.board(env_path("LP_MISBEHAVING_DLL"), BOARD_START_FAULT="box",
                             BOARD_START_STATUS=str(status))
        box = self.x.wait_window("dqw32", program.wait)
        self.assertIn("La placa no responde.", self.library_box())
        time.sleep(self.UP)
        self.assertTrue(program.alive())
        self.assertEqual(len(self.host_pids()), 1)
        self.assertIsNone(self.x.window_named("Lectura de Potenciales"))
        self.close_library_box(box)
        return program

    def test_at_start_up_the_start_goes_on_once_it_is_closed(self):
        program = self.check_start_up(0)
        self.check_next_start_records(program, 1)

    def test_at_start_up_the_librarys_answer_decides(self):
        program = self.check_start_up(7)
        dialog, text = program.dialog_text()
        self.assertIn("El conversor rechazó dqErrHandling(3, 0) (código 7). El programa termina.",
                      text)
        program.answer(dialog, "Return")
        self.assertExits(program, 1)


class Architectures(HostCase):
    def board64(self, dll):
        """The 64-bit board of board64/, built apart, as `dll`."""
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "board64", "board.c")
        subprocess.run([env_path("LP_MINGW64_CC"), "-shared", "-O2", "-o", dll, source],
                       check=True)
        with open(dll, "rb") as f:
            image = f.read()
        header, = struct.unpack_from("<I", image, 0x3C)
        self.assertEqual(struct.unpack_from("<H", image, header + 4)[0], 0x8664)

    def check_records_64_bit(self, program):
        program.click(START)
        self.wait_calls(20)
        self.assertOnlyTheWindowIsShown()
        program.click(START)
        taken = self.calls()
        self.assertEqual(set(taken), {"dqVIn 64-bit"})
        self.assertIn(self.copied(program), (lines(1, len(taken)), lines(1, len(taken) - 1)))

    def test_a_64_bit_dqw32_dll_records_through_the_32_bit_program(self):
        dll = os.path.join(self.subdir("board64"), DRIVER)
        self.board64(dll)
        self.check_records_64_bit(self.board(dll))

    def check_records_from_system_folder(self, folder):
        self.board64(self.wine.drive_c("windows", folder, DRIVER))
        self.calls_path = os.path.join(self.workdir, "calls.txt")
        program = self.start(self.program_without_driver(),
                             extra_env={"BOARD_CALLS": windows_path(self.calls_path)})
        self.check_records_64_bit(program)

    def test_a_64_bit_dqw32_dll_in_system32_records(self):
        """Where 64-bit drivers install: the real System32, which the 32-bit program reads as
        SysWOW64 unless it asks for Sysnative."""
        self.check_records_from_system_folder("system32")

    def test_a_64_bit_dqw32_dll_in_syswow64_records(self):
        """Where earlier instructions said to put it: the 64-bit host looks where the program
        looked."""
        self.check_records_from_system_folder("syswow64")

    def test_a_board_dll_without_its_runtime_names_the_dlls_it_needs(self):
        """Either host walks what the DLL needs when the loader only says "module not found",
        and names the runtime DLLs to copy beside it."""
        for bits in (32, 64):
            with self.subTest(bits=bits):
                executable = self.program_without_driver(f"app{bits}")
                app = os.path.dirname(executable)
                runtime_board(bits, app, with_runtime=False)
                program = self.start(executable)
                dialog, text = program.dialog_text()
                dll = windows_path(os.path.join(app, DRIVER))
                needed = ", ".join(sorted(MINGW_RUNTIME[bits]))
                self.assertIn(f"La biblioteca del conversor {dll} necesita ", text)
                named = text.split(" necesita ", 1)[1].split(", que no se encontraron.")[0]
                self.assertEqual(", ".join(sorted(named.split(", "))), needed, text)
                self.assertIn("Copie esos archivos junto a dqw32.dll, en "
                              f"{windows_path(app)} (no se busca en las carpetas del PATH).", text)
                program.answer(dialog, "Return")
                self.assertExits(program, 1)

    def test_a_runtime_of_the_other_bits_beside_the_dll_is_named_so(self):
        """A 64-bit DLL with the 32-bit runtime beside it: the 64-bit host's loader takes none
        of those files, and the message says which bits are needed and which are there."""
        executable = self.program_without_driver()
        app = os.path.dirname(executable)
        runtime_board(64, app, with_runtime=False)
        for name in ("libstdc++-6.dll", "libwinpthread-1.dll"):
            found = subprocess.run([env_path("LP_MINGW_CXX"), f"-print-file-name={name}"],
                                   check=True, capture_output=True, text=True).stdout.strip()
            shutil.copy(found, app)
        program = self.start(executable)
        dialog, text = program.dialog_text()

        def there(name):
            return windows_path(os.path.join(app, name))

        self.assertIn(f"La biblioteca del conversor {there(DRIVER)} necesita libwinpthread-1.dll "
                      "de 64 bits, libgcc_s_seh-1.dll, libstdc++-6.dll de 64 bits, que no se "
                      f"encontraron ({there('libwinpthread-1.dll')} es de 32 bits; "
                      f"{there('libstdc++-6.dll')} es de 32 bits). Copie esos archivos junto a "
                      f"dqw32.dll, en {windows_path(app)} (no se busca en las carpetas del PATH).",
                      text)
        program.answer(dialog, "Return")
        self.assertExits(program, 1)

    def test_a_dll_for_another_machine_is_refused_saying_what_it_is(self):
        with open(os.path.join(self.bin_dir, DRIVER), "rb") as f:
            image = bytearray(f.read())
        header, = struct.unpack_from("<I", image, 0x3C)
        struct.pack_into("<H", image, header + 4, 0xAA64)
        # Beside the program, and in the system folder as the 32-bit program reads it.
        for index, folder in enumerate((None, self.wine.drive_c("windows", "syswow64"))):
            with self.subTest(folder or "beside the program"):
                executable = self.program_without_driver(f"app{index}")
                dll = os.path.join(folder or os.path.dirname(executable), DRIVER)
                with open(dll, "wb") as f:
                    f.write(image)
                program = self.start(executable)
                dialog, text = program.dialog_text()
                # The system folder is named as Windows names it, not by its Linux path.
                shown = (windows_path(dll) if folder is None
                         else "C:\\windows\\syswow64\\dqw32.dll")
                self.assertIn(f"La biblioteca del conversor {shown} es para ARM64 (tipo de "
                              "máquina 0xAA64). Se necesita una dqw32.dll para Windows de 32 bits "
                              "(x86) o de 64 bits (x64).", text)
                program.answer(dialog, "Return")
                self.assertExits(program, 1)
                os.unlink(dll)


if __name__ == "__main__":
    unittest.main()
