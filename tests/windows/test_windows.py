# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""The Windows program under Wine in a real X server: its window, a run copied to the clipboard
byte for byte, a Spanish desktop, where dqw32.dll is taken from, a board's own DLL built apart
from the project and what the program says of one it cannot use, the zip's contents, and the
installer."""

import io
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wine  # noqa: E402
from wine import DRIVER, PROGRAM, WineCase, env_path, wait_for, windows_path  # noqa: E402

from harness import COPIAR, SALIR, START, have_locale  # noqa: E402

CONST_1_5 = {"DQSIM_SIGNAL": "const:1.5"}
SEPARATOR = "---------------------------"


def expected_lines(count, value):
    return b"".join(b"+%d\t%s\r" % (100 * i, value) for i in range(count))


def message(title, text, buttons):
    """A message box as Windows copies it with Ctrl+C."""
    return (f"{SEPARATOR}\n{title}\n{SEPARATOR}\n{text}\n{SEPARATOR}\n"
            + "".join(b + "   " for b in buttons) + f"\n{SEPARATOR}\n")


def not_found(program_dir):
    # The system folders of 64-bit Windows (Wine's prefix is one): the 32-bit one, then the
    # 64-bit one, for a 64-bit DLL.
    return ("No se encontró la biblioteca del conversor dqw32.dll en "
            f"{windows_path(program_dir)} ni en C:\\windows\\syswow64 ni, de 64 bits, en "
            "C:\\windows\\system32. Copie el dqw32.dll del controlador de la placa junto al "
            "programa.")


class Window(WineCase):
    def client_size(self, window):
        """The X window's size: Wine's X window of a top-level window is its client area."""
        geometry = self.x.tool("xwininfo", "-id", str(window)).stdout.decode()
        fields = {k.strip(): v.strip() for k, v in
                  (line.split(":", 1) for line in geometry.splitlines() if ":" in line)}
        return int(fields["Width"]), int(fields["Height"])

    def test_title_client_size_and_icon(self):
        program = self.start(board=CONST_1_5)
        window = program.window()
        self.assertEqual(self.client_size(window), (426, 370))
        self.assertEqual(self.x.window_named("Lectura de Potenciales"), window)
        # The program's icon, from its resources, on the window.
        icon = self.x.tool("xprop", "-id", str(window), "_NET_WM_ICON").stdout.decode()
        self.assertIn("Icon (32 x 32)", icon)

    def test_desktop_program_with_its_version_information(self):
        with open(os.path.join(self.bin_dir, PROGRAM), "rb") as f:
            image = f.read()
        header = struct.unpack_from("<I", image, 0x3C)[0]
        self.assertEqual(image[header:header + 4], b"PE\0\0")
        # The optional header's Subsystem: 2, a Windows program, which opens no console window.
        magic, = struct.unpack_from("<H", image, header + 24)
        self.assertEqual(magic, 0x10B)  # a 32-bit image
        subsystem, = struct.unpack_from("<H", image, header + 24 + 68)
        self.assertEqual(subsystem, 2)
        for text in ("ProductName", "Lectura de Potenciales", "ProductVersion",
                     env_path("LP_VERSION"), "CompanyName", "The Lectura de Potenciales developers",
                     "LegalCopyright"):
            self.assertIn(text.encode("utf-16-le") + b"\0\0", image, text)

    def check_scaled(self, dpi, size):
        """At a display scale of dpi / 96 the window is drawn at that scale, not left small or
        stretched by the system."""
        done = self.wine.run(["reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels",
                              "/t", "REG_DWORD", "/d", str(dpi), "/f"])
        self.assertEqual(done.returncode, 0, done.stderr)
        program = self.start(board=CONST_1_5)
        self.assertEqual(self.client_size(program.window()), size)

    def test_150_percent_scale(self):
        self.check_scaled(144, (639, 555))

    def test_200_percent_scale(self):
        self.check_scaled(192, (852, 740))


class Recording(WineCase):
    def check_export(self, locale, value):
        program = self.start(board=CONST_1_5, locale=locale)
        program.record(30)
        program.click(COPIAR)
        text = program.wait_clipboard()
        readings = program.readings()
        self.assertGreaterEqual(len(readings), 30)
        self.assertEqual(readings, [("1.5", 0)] * len(readings))
        self.assertEqual(text, expected_lines(len(readings), value))
        return program

    def test_start_stop_copiar_gives_the_traced_lines(self):
        self.check_export("C.UTF-8", b"1500.0")

    def test_decimal_separator_of_the_regional_settings(self):
        # An English desktop whose regional settings were changed to a decimal comma.
        done = self.wine.run(["reg", "add", "HKCU\\Control Panel\\International", "/v",
                              "sDecimal", "/t", "REG_SZ", "/d", ",", "/f"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.check_export("C.UTF-8", b"1500,0")

    def test_spanish_desktop_comma_and_si_no(self):
        if not have_locale("es_ES.UTF-8"):
            self.skipTest("the es_ES.UTF-8 locale is not generated (scripts/deps makes it)")
        program = self.start(board=CONST_1_5, locale="es_ES.UTF-8")
        program.record(10)
        program.click(SALIR)
        dialog, text = program.dialog_text()
        self.assertEqual(text, message("Atención", "Existen datos sin salvar.\n¿Desea salir de "
                                       "todas formas?", ["&Sí", "&No"]))
        program.answer(dialog, "Escape")  # No: the program stays
        self.assertTrue(program.process.poll() is None)
        program.click(COPIAR)
        readings = program.readings()
        self.assertEqual(program.wait_clipboard(), expected_lines(len(readings), b"1500,0"))


class DriverLibrary(WineCase):
    def test_missing_dqw32_dll_is_told_and_ends_with_status_1(self):
        executable = self.program_without_driver()
        program = self.start(executable)
        dialog, text = program.dialog_text()
        self.assertEqual(text, message("Atención", not_found(os.path.dirname(executable)),
                                       ["OK"]))
        program.answer(dialog, "Return")
        self.assertExits(program, 1)

    def test_copies_in_the_current_folder_and_on_path_are_never_loaded(self):
        executable = self.program_without_driver()
        planted = {}
        for name in ("cwd", "onpath"):
            planted[name] = self.subdir(name)
            subprocess.run(["cp", os.path.join(self.bin_dir, DRIVER), planted[name]], check=True)
        program = self.start(executable, cwd=planted["cwd"], board=CONST_1_5,
                             extra_env={"WINEPATH": windows_path(planted["onpath"])})
        dialog, text = program.dialog_text()
        self.assertIn(not_found(os.path.dirname(executable)), text)
        program.answer(dialog, "Return")
        self.assertExits(program, 1)
        # Neither copy was ever started: the simulated board traces from the moment it loads.
        self.assertEqual(program.trace(), [])

    def test_load_failures_say_what_to_do(self):
        """A board's DLL the program cannot use: the box says what it found and what to do."""
        tests = env_path("LP_TEST_DIR")
        not_a_dll = os.path.join(self.workdir, "not-a-dll")
        os.makedirs(not_a_dll)
        with open(os.path.join(not_a_dll, DRIVER), "w") as f:
            f.write("the board's driver, as a text\n")
        rows = [("dependency/alone", "La biblioteca del conversor {dll} necesita dqdependency.dll, "
                 "que no se encontró. Copie dqdependency.dll junto a dqw32.dll, en {dir} (no se "
                 "busca en las carpetas del PATH)."),
                # A file of the name that is no DLL at all: no raw "%1" of the system's words.
                (not_a_dll, "La biblioteca del conversor {dll} no es una biblioteca de Windows "
                 "(DLL); vuelva a instalar el controlador del conversor.")]
        if os.path.exists(os.path.join(tests, "64-bit", DRIVER)):
            # A 64-bit DLL goes to the 64-bit host, whose loader finds none of the entry points
            # in this one (one of Wine's own).
            rows.append(("64-bit", "La biblioteca del conversor {dll} no tiene el punto de "
                         "entrada dqDeclareRevision, dqErrHandling, dqGetConfig, dqAIn, dqAIn32, "
                         "dqAOut, dqVIn, dqSetTrigger, dqDaqSetTrigger, dqDisableEvent."))
        for index, (source, text) in enumerate(rows):
            with self.subTest(source):
                executable = self.program_without_driver(f"app{index}")
                app = os.path.dirname(executable)
                shutil.copy(os.path.join(tests, source, DRIVER), app)
                program = self.start(executable)
                dialog, shown = program.dialog_text()
                self.assertEqual(shown, message("Atención", text.format(
                    dll=windows_path(os.path.join(app, DRIVER)), dir=windows_path(app)), ["OK"]))
                program.answer(dialog, "Return")
                self.assertExits(program, 1)

    def test_a_board_dll_built_apart_records_through_the_program(self):
        board_dir = self.subdir("board")
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "third-party-board")
        dll = os.path.join(board_dir, DRIVER)
        compiler = env_path("LP_MINGW_CC")
        subprocess.run([compiler, "-shared", "-O2", "-o", dll, os.path.join(source, "board.c"),
                        os.path.join(source, "board.def"), "-Wl,--kill-at"], check=True)
        exports = subprocess.run([env_path("LP_MINGW_OBJDUMP"), "-p", dll], check=True,
                                 capture_output=True, text=True).stdout
        self.assertIn("] dqVIn\n", exports)
        self.assertNotIn("dqVIn@20", exports)
        self.assertNotIn("dqSetReportHandler", exports)

        executable = self.program_without_driver()
        subprocess.run(["cp", dll, os.path.dirname(executable)], check=True)
        calls = os.path.join(self.workdir, "calls.txt")
        program = self.start(executable, extra_env={"BOARD_CALLS": windows_path(calls)})

        def readings():
            try:
                with open(calls) as f:
                    return f.read().count("dqVIn\n")
            except FileNotFoundError:
                return 0

        program.click(START)
        wait_for("20 readings of the board", lambda: readings() >= 20, 3 * wine.DEADLINE)
        program.click(START)
        program.click(COPIAR)
        text = program.wait_clipboard()
        # The board reads 0.75 V at every call, on channel 0 of board 0.
        self.assertEqual(text, expected_lines(readings(), b"750.0"))


UNINSTALL_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LecturaDePotenciales"
DOCS = ("LEEME.txt", "README.txt", "COPYING.txt", "licenses/Qt.txt", "licenses/GCC.txt",
        "licenses/MinGW-w64.txt")


def source_archive():
    """The name of the program's source archive, which ships beside the program."""
    return f"lectura-potenciales-{env_path('LP_VERSION')}.tar.gz"


class Package(unittest.TestCase):
    """The zip as it is handed out: its documents and licences, and its programs and DLLs
    stripped, with what was stripped kept beside the build."""

    def test_zip_holds_the_documents_and_stripped_files(self):
        path = env_path("LP_ZIP")
        if not os.path.exists(path):
            self.skipTest("the zip is not built (target windows-zip)")
        top = f"lectura-potenciales-{env_path('LP_VERSION')}-win32/"
        workdir = tempfile.mkdtemp(prefix="lp-zip-")
        self.addCleanup(shutil.rmtree, workdir, ignore_errors=True)
        with zipfile.ZipFile(path) as z:
            names = set(z.namelist())
            for name in (*DOCS, source_archive()):
                self.assertIn(top + name, names)
            # The source builds as it is: its top holds the build and the test script.
            with tarfile.open(fileobj=io.BytesIO(z.read(top + source_archive()))) as source:
                members = set(source.getnames())
            prefix = source_archive().removesuffix(".tar.gz") + "/"
            for name in ("CMakeLists.txt", "COPYING", "scripts/test", "window/main.cpp"):
                self.assertIn(prefix + name, members)
            self.assertIn(b"GNU LESSER GENERAL PUBLIC LICENSE", z.read(top + "licenses/Qt.txt"))
            self.assertIn(b"GCC RUNTIME LIBRARY EXCEPTION", z.read(top + "licenses/GCC.txt"))
            self.assertIn(b"winpthreads", z.read(top + "licenses/MinGW-w64.txt"))
            self.assertIn(b"section 7", z.read(top + "COPYING.txt"))
            z.extractall(workdir)
        symbols = os.path.join(os.path.dirname(path), "windows-symbols")
        for name, stage in ((PROGRAM, "program"), ("Qt6Core.dll", "program"),
                            ("lectura-potenciales-board-host64.exe", "program"), (DRIVER, "sim")):
            with self.subTest(name):
                objdump = env_path("LP_MINGW64_OBJDUMP" if "64" in name else "LP_MINGW_OBJDUMP")
                sections = subprocess.run([objdump, "-h",
                                           os.path.join(workdir, top, name)], check=True,
                                          capture_output=True, text=True).stdout
                self.assertNotIn(".debug_", sections)
                self.assertIn(".gnu_debuglink", sections)
                self.assertTrue(os.path.getsize(os.path.join(symbols, stage, name + ".debug")) > 0)


    def test_no_runtime_dll_of_a_generic_name_and_nothing_needs_one(self):
        """The compiler's runtime is linked into each program and DLL: the folder holds none of
        the names a board's own MinGW-built DLL brings in versions of its own, and every DLL
        that a program or DLL of the package imports is in the package or one of Windows' own
        (Wine's builtin DLLs of its bits)."""
        path = env_path("LP_ZIP")
        if not os.path.exists(path):
            self.skipTest("the zip is not built (target windows-zip)")
        workdir = tempfile.mkdtemp(prefix="lp-zip-")
        self.addCleanup(shutil.rmtree, workdir, ignore_errors=True)
        with zipfile.ZipFile(path) as z:
            z.extractall(workdir)
        top = os.path.join(workdir, f"lectura-potenciales-{env_path('LP_VERSION')}-win32")
        files = [os.path.relpath(os.path.join(d, f), top) for d, _, names in os.walk(top)
                 for f in names]
        packaged = {os.path.basename(f).lower() for f in files}
        for name in wine.MINGW_RUNTIME[32] + wine.MINGW_RUNTIME[64]:
            self.assertNotIn(name.lower(), packaged)
        system = {}
        for bits, folder in ((32, "i386-windows"), (64, "x86_64-windows")):
            found = [os.path.join(root, folder) for root in ("/usr/lib/wine",
                                                             "/usr/lib/x86_64-linux-gnu/wine",
                                                             "/usr/lib/i386-linux-gnu/wine")
                     if os.path.isdir(os.path.join(root, folder))]
            system[bits] = {n.lower() for d in found for n in os.listdir(d)}
        binaries = [f for f in files if f.lower().endswith((".exe", ".dll"))]
        self.assertIn(PROGRAM, binaries)
        for binary in binaries:
            with self.subTest(binary):
                bits = 64 if binary.endswith("host64.exe") else 32
                objdump = env_path("LP_MINGW64_OBJDUMP" if bits == 64 else "LP_MINGW_OBJDUMP")
                imports = [line.split(":", 1)[1].strip().lower() for line in subprocess.run(
                    [objdump, "-p", os.path.join(top, binary)], check=True, capture_output=True,
                    text=True).stdout.splitlines() if line.strip().startswith("DLL Name:")]
                self.assertTrue(imports)
                for name in imports:
                    self.assertTrue(name in packaged or name in system[bits]
                                    or name.startswith(("api-ms-", "ext-ms-")), name)


class Installer(WineCase):
    def setUp(self):
        super().setUp()
        self.installer = env_path("LP_INSTALLER")
        if not os.path.exists(self.installer):
            self.skipTest("the installer is not built (target windows-installer)")
        # The installer's default folder: a 32-bit program's on 64-bit Windows.
        self.folder = self.wine.drive_c("Program Files (x86)", "Lectura de Potenciales")
        self.menu = self.wine.drive_c("ProgramData", "Microsoft", "Windows", "Start Menu",
                                      "Programs", "Lectura de Potenciales")
        self.stage = env_path("LP_STAGE")

    def install(self, *options, installer=None, status=0):
        done = self.wine.run([installer or self.installer, "/S", *options])
        self.assertEqual(done.returncode, status, done.stderr.decode(errors="replace"))

    def uninstall(self, folder=None):
        folder = folder or self.folder
        done = self.wine.run([os.path.join(folder, "uninstall.exe"), "/S"])
        self.assertEqual(done.returncode, 0)
        # The uninstaller runs on from a copy of itself, so that it can remove itself too.
        wait_for("the uninstaller to finish", lambda: not os.path.exists(
            os.path.join(folder, "uninstall.exe")), 3 * wine.DEADLINE)
        subprocess.run(["wineserver", "-w"], env=self.wine.env(), timeout=120)

    def registered(self, value="DisplayName", hive="HKLM"):
        """A value of the uninstall entry in `hive`, or None without one."""
        done = self.wine.run(["reg", "query", f"{hive}\\{UNINSTALL_KEY}", "/v", value,
                              "/reg:32"])
        if done.returncode != 0:
            return None
        for line in done.stdout.decode(errors="replace").splitlines():
            fields = line.split(None, 2)
            if len(fields) == 3 and fields[0] == value:
                return fields[2].strip()
        return None

    def same_as_staged(self, path, staged):
        with open(path, "rb") as f, open(os.path.join(self.stage, staged), "rb") as g:
            return f.read() == g.read()

    def put_board_dll(self, folder):
        """A board's own dqw32.dll, built apart, in place of whatever is there."""
        board = os.path.join(folder, DRIVER)
        shutil.copyfile(env_path("LP_BOARD_DLL"), board)
        with open(board, "rb") as f:
            return f.read()

    def test_silent_install_runs_and_silent_uninstall_leaves_nothing(self):
        self.install()
        for name in (PROGRAM, DRIVER, "lectura-potenciales-board-host.exe",
                     "lectura-potenciales-board-host64.exe", "Qt6Core.dll", "Qt6Gui.dll",
                     "Qt6Widgets.dll", "qt.conf", "platforms/qwindows.dll",
                     "translations/qtbase_es.qm", "uninstall.exe", *DOCS,
                     source_archive()):
            self.assertTrue(os.path.exists(os.path.join(self.folder, name)), name)
        for name in wine.MINGW_RUNTIME[32]:
            self.assertFalse(os.path.exists(os.path.join(self.folder, name)), name)
        self.assertTrue(os.path.exists(os.path.join(self.menu, "Lectura de Potenciales.lnk")))
        self.assertEqual(self.registered("Publisher"), "The Lectura de Potenciales developers")
        self.assertEqual(self.registered("DisplayVersion"), env_path("LP_VERSION"))
        # The size Apps shows, in KiB: the folder holds some 30 MiB.
        self.assertGreater(int(self.registered("EstimatedSize"), 16), 20 * 1024)

        program = self.start(os.path.join(self.folder, PROGRAM), board=CONST_1_5)
        program.record(5)
        program.click(COPIAR)
        self.assertEqual(program.wait_clipboard(), expected_lines(len(program.readings()),
                                                                  b"1500.0"))
        program.click(SALIR)
        self.assertExits(program, 0)

        self.uninstall()
        self.assertFalse(os.path.exists(self.folder))
        self.assertFalse(os.path.exists(self.menu))
        self.assertIsNone(self.registered())

    def test_a_dqw32_dll_it_did_not_install_is_kept(self):
        os.makedirs(self.folder)
        theirs = os.path.join(self.folder, DRIVER)
        with open(theirs, "wb") as f:
            f.write(b"the board's own driver")
        self.install()
        with open(theirs, "rb") as f:
            self.assertEqual(f.read(), b"the board's own driver")
        self.uninstall()
        self.assertEqual(os.listdir(self.folder), [DRIVER])
        with open(theirs, "rb") as f:
            self.assertEqual(f.read(), b"the board's own driver")

    def test_without_the_simulated_board(self):
        self.install("/NOSIM")
        self.assertTrue(os.path.exists(os.path.join(self.folder, PROGRAM)))
        self.assertFalse(os.path.exists(os.path.join(self.folder, DRIVER)))
        self.uninstall()
        self.assertFalse(os.path.exists(self.folder))

    def test_a_board_dll_put_in_place_stays_through_upgrade_reinstall_and_uninstall(self):
        """The installer tells the simulated board by the file itself: a board's DLL put in
        its place after the installation is never replaced, and never removed."""
        older = env_path("LP_INSTALLER_OLDER")
        if not os.path.exists(older):
            self.skipTest("the older installer is not built (target windows-installer-older)")
        folder = self.wine.drive_c("Lab", "Lectura")
        self.install("/D=C:\\Lab\\Lectura", installer=older)
        self.assertEqual(self.registered("DisplayVersion"), "0.0.1")
        board = self.put_board_dll(folder)
        # A repair is the upgrade's plain re-run; asked for, the simulated board still does not
        # take the board's place, and left out it does not take the board's DLL with it.
        for step, options in (("upgrade", []), ("with the simulated board", ["/SIM"]),
                              ("without the simulated board", ["/NOSIM"])):
            with self.subTest(step):
                self.install(*options)
                # The upgrade found the earlier folder by itself.
                self.assertEqual(self.registered("DisplayVersion"), env_path("LP_VERSION"))
                self.assertTrue(self.same_as_staged(os.path.join(folder, PROGRAM),
                                                    "program/" + PROGRAM))
                with open(os.path.join(folder, DRIVER), "rb") as f:
                    self.assertEqual(f.read(), board)
        self.uninstall(folder)
        self.assertEqual(os.listdir(folder), [DRIVER])
        with open(os.path.join(folder, DRIVER), "rb") as f:
            self.assertEqual(f.read(), board)

    def test_reinstalling_keeps_the_choice_of_the_simulated_board(self):
        self.install()
        driver = os.path.join(self.folder, DRIVER)
        self.assertTrue(self.same_as_staged(driver, "sim/" + DRIVER))
        # Left out, the simulated board goes; a plain reinstallation keeps it out; asked for,
        # it comes back.
        for options, present in ((["/NOSIM"], False), ([], False), (["/SIM"], True), ([], True)):
            with self.subTest(options=options):
                self.install(*options)
                self.assertEqual(os.path.exists(driver), present)
        self.assertTrue(self.same_as_staged(driver, "sim/" + DRIVER))
        self.uninstall()
        self.assertFalse(os.path.exists(self.folder))

    def test_per_user_install_needs_no_administrator_and_its_upgrade_stays_per_user(self):
        # The installer asks for the highest rights the user has, not for an administrator's.
        with open(self.installer, "rb") as f:
            self.assertIn(b'level="highestAvailable"', f.read())
        older = env_path("LP_INSTALLER_OLDER")
        if not os.path.exists(older):
            self.skipTest("the older installer is not built (target windows-installer-older)")
        self.install("/CurrentUser", "/NOSIM", installer=older)
        users = self.wine.drive_c("users")
        user = next(u for u in os.listdir(users) if u != "Public")
        folder = os.path.join(users, user, "AppData", "Local", "Programs",
                              "Lectura de Potenciales")
        menu = os.path.join(users, user, "AppData", "Roaming", "Microsoft", "Windows",
                            "Start Menu", "Programs", "Lectura de Potenciales")
        self.assertTrue(os.path.exists(os.path.join(folder, PROGRAM)))
        self.assertTrue(os.path.exists(os.path.join(menu, "Lectura de Potenciales.lnk")))
        self.assertFalse(os.path.exists(self.folder))
        self.assertIsNone(self.registered())
        self.assertEqual(self.registered("DisplayVersion", "HKCU"), "0.0.1")

        self.install()
        self.assertEqual(self.registered("DisplayVersion", "HKCU"), env_path("LP_VERSION"))
        self.assertTrue(self.same_as_staged(os.path.join(folder, PROGRAM), "program/" + PROGRAM))
        self.assertFalse(os.path.exists(os.path.join(folder, DRIVER)))
        self.assertFalse(os.path.exists(self.folder))
        self.assertIsNone(self.registered())

        self.uninstall(folder)
        self.assertFalse(os.path.exists(folder))
        self.assertFalse(os.path.exists(menu))
        self.assertIsNone(self.registered("DisplayName", "HKCU"))

    def start_installer(self, *options):
        """The installer run with `options`, not silent."""
        setup = subprocess.Popen(["wine", self.installer, *options], env=self.wine.env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: setup.poll() is None and setup.kill())
        return setup

    def answer_installer(self, answer, before=None):
        """The text of the installer's message box (other than `before`), read by a Windows
        program of a few lines (window-text/) once it is there, which then answers it: "ok",
        "yes" or "no"."""
        reader = os.path.join(self.workdir, "window-text.exe")
        if not os.path.exists(reader):
            source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "window-text",
                                  "window-text.c")
            subprocess.run([env_path("LP_MINGW_CC"), "-municode", "-O2", "-o", reader, source],
                           check=True)
        title = "Instalación de Lectura de Potenciales"
        command = {"ok": "1", "yes": "6", "no": "7"}[answer]

        def read():
            # Once the box shows, and not while the installer is still unpacking itself.
            if title not in self.x.visible_windows().values():
                return None
            try:
                done = self.wine.run([reader, title], timeout=10)
            except subprocess.TimeoutExpired:
                return None
            text = done.stdout.decode("utf-8").replace("\r", "").strip()
            return text if done.returncode == 0 and text and text != before else None

        text = wait_for("the installer's message", read, 3 * wine.DEADLINE)
        done = self.wine.run([reader, title, command], timeout=30)
        self.assertEqual(done.returncode, 0)
        return text

    def test_setup_and_uninstall_refuse_only_while_this_installation_runs(self):
        # A folder without spaces: the registered quiet uninstall's _?= takes it unquoted.
        folder = self.wine.drive_c("LP")
        self.install("/D=C:\\LP")
        # A portable copy running elsewhere holds none of this installation's files.
        portable = self.start(board=CONST_1_5)
        portable.window()
        self.install()
        portable.click(SALIR)
        self.assertExits(portable, 0)
        exe = os.path.join(folder, PROGRAM)
        program = self.start(exe, board=CONST_1_5)
        program.window()
        before = os.stat(exe).st_mtime_ns
        self.install(status=3)
        self.assertEqual(os.stat(exe).st_mtime_ns, before)
        # Not silent, it says which copy is in the way.
        setup = self.start_installer()
        self.assertEqual(self.answer_installer("ok"), "Lectura de Potenciales está abierto "
                         "desde esta instalación, en C:\\LP. Ciérrelo y vuelva a intentarlo.")
        self.assertEqual(setup.wait(timeout=60), 3)
        # The quiet uninstall that deployment tools run gives them the refusal's status.
        quiet = self.registered("QuietUninstallString")
        self.assertEqual(quiet, '"C:\\LP\\uninstall.exe" /AllUsers /S _?=C:\\LP')
        command = [quiet.split('"')[1]] + quiet.split('"')[2].split()
        done = self.wine.run(command)
        self.assertEqual(done.returncode, 3)
        self.assertTrue(os.path.exists(exe))
        program.click(SALIR)
        self.assertExits(program, 0)
        # Run where it is, it goes only once it is done, and takes its own file too.
        done = self.wine.run(command)
        self.assertEqual(done.returncode, 0)
        self.assertFalse(os.path.exists(folder))
        self.assertIsNone(self.registered())

    def test_an_installation_for_the_other_users_is_never_doubled(self):
        """Silent, an installation for the current user over one for all users (or the other
        way round) is refused with status 4; it never makes a second copy beside it."""
        users = self.wine.drive_c("users")
        user = next(u for u in os.listdir(users) if u != "Public")
        own = os.path.join(users, user, "AppData", "Local", "Programs", "Lectura de Potenciales")
        for first, then, hive, other, folder in (
                ("/AllUsers", "/CurrentUser", "HKLM", "HKCU", self.folder),
                ("/CurrentUser", "/AllUsers", "HKCU", "HKLM", own)):
            with self.subTest(first=first):
                self.install(first, "/NOSIM")
                self.install(then, "/NOSIM", status=4)
                if first == "/AllUsers":
                    # Not silent, it offers to upgrade that installation; declined, it refuses.
                    setup = self.start_installer(then)
                    offer = self.answer_installer("no")
                    self.assertEqual(offer, "Lectura de Potenciales ya está instalado para todos "
                                     "los usuarios, en C:\\Program Files (x86)\\Lectura de "
                                     "Potenciales.\n\n¿Desea actualizar esa instalación?")
                    self.assertEqual(self.answer_installer("ok", offer), "No se instaló: "
                                     "Lectura de Potenciales ya está instalado para todos los "
                                     "usuarios, en C:\\Program Files (x86)\\Lectura de "
                                     "Potenciales. Actualice esa instalación o desinstálela "
                                     "antes.")
                    self.assertEqual(setup.wait(timeout=60), 4)
                self.assertEqual(self.registered("DisplayVersion", hive), env_path("LP_VERSION"))
                self.assertIsNone(self.registered("DisplayName", other))
                self.assertFalse(os.path.exists(own if folder == self.folder else self.folder))
                self.uninstall(folder)
                self.assertFalse(os.path.exists(folder))

    def test_an_installation_for_the_current_user_over_one_for_all_users_upgrades_that_one(self):
        """Not silent, the offer taken: the installer goes on for all users, in that folder."""
        older = env_path("LP_INSTALLER_OLDER")
        if not os.path.exists(older):
            self.skipTest("the older installer is not built (target windows-installer-older)")
        self.install("/AllUsers", "/NOSIM", installer=older)
        setup = self.start_installer("/CurrentUser")
        self.answer_installer("yes")
        title = "Instalación de Lectura de Potenciales"

        def through_the_pages():
            # Siguiente, Instalar, Terminar, by their keys; the last page starts the program.
            windows = self.x.visible_windows()
            started = next((w for w, name in windows.items() if name == "Lectura de Potenciales"),
                           None)
            if started is not None or setup.poll() is not None:
                return started or True
            pages = [w for w, name in windows.items() if name.strip() == title]
            if pages:
                try:
                    for key in ("alt+s", "alt+i", "alt+t"):
                        self.x.key(max(pages), key)
                except AssertionError:
                    pass  # the page went meanwhile
            return None

        started = wait_for("the installer to go through its pages", through_the_pages,
                           6 * wine.DEADLINE)
        self.assertEqual(setup.wait(timeout=60), 0)
        if started is not True:
            self.x.click(started, SALIR)
            self.x.wait_gone(started)
        self.assertEqual(self.registered("DisplayVersion", "HKLM"), env_path("LP_VERSION"))
        self.assertIsNone(self.registered("DisplayName", "HKCU"))
        self.assertTrue(self.same_as_staged(os.path.join(self.folder, PROGRAM),
                                            "program/" + PROGRAM))
        users = self.wine.drive_c("users")
        user = next(u for u in os.listdir(users) if u != "Public")
        self.assertFalse(os.path.exists(os.path.join(users, user, "AppData", "Local", "Programs",
                                                     "Lectura de Potenciales")))

    def record_board(self, folder):
        """The installed program records the board's readings n * 100 mV exactly, and ends."""
        calls_path = os.path.join(self.workdir, "calls.txt")
        if os.path.exists(calls_path):
            os.unlink(calls_path)

        def calls():
            try:
                with open(calls_path) as f:
                    return f.read().splitlines()
            except FileNotFoundError:
                return []

        program = self.start(os.path.join(folder, PROGRAM),
                             extra_env={"BOARD_CALLS": windows_path(calls_path)})
        program.click(START)
        wait_for("10 readings of the board", lambda: len(calls()) >= 10, 3 * wine.DEADLINE)
        program.click(START)
        taken = len(calls())
        program.click(COPIAR)
        text = program.wait_clipboard()
        exact = [b"".join(b"+%d\t%d.0\r" % (100 * i, 100 * (i + 1)) for i in range(n))
                 for n in (taken, taken - 1)]
        self.assertIn(text, exact)
        program.click(SALIR)
        self.assertExits(program, 0)
        return set(calls())

    def test_board_dlls_with_their_own_runtime_record_and_stay_through_upgrade_and_uninstall(self):
        """A vendor's MinGW-built dqw32.dll of 32 or 64 bits with its runtime DLLs beside it,
        in the program's folder, where the program's own runtime once was: the program starts
        and records, and an upgrade, a reinstallation or uninstalling leave each file as it
        was."""
        older = env_path("LP_INSTALLER_OLDER")
        if not os.path.exists(older):
            self.skipTest("the older installer is not built (target windows-installer-older)")
        for bits in (32, 64):
            with self.subTest(bits=bits):
                folder = self.wine.drive_c(f"Lab{bits}")
                self.install("/NOSIM", f"/D=C:\\Lab{bits}", installer=older)
                board = wine.runtime_board(bits, folder)
                self.assertEqual(self.record_board(folder), {f"dqVIn {bits}-bit"})
                for step, options in (("upgrade", []), ("reinstall", []),
                                      ("with the simulated board", ["/SIM"])):
                    self.install(*options)
                    self.assertEqual(self.registered("DisplayVersion"), env_path("LP_VERSION"))
                    for name, data in board.items():
                        with open(os.path.join(folder, name), "rb") as f:
                            self.assertEqual(f.read(), data, f"{step}: {name}")
                self.record_board(folder)
                self.uninstall(folder)
                self.assertEqual(sorted(os.listdir(folder)), sorted(board))
                for name, data in board.items():
                    with open(os.path.join(folder, name), "rb") as f:
                        self.assertEqual(f.read(), data, name)

if __name__ == "__main__":
    unittest.main()
