# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""Runs the Windows program under Wine, in an X server and a Wine prefix of the test's own,
and works it as a user does: the Linux end-to-end harness (tests/e2e/harness.py) for the
X server, the clicks and the clipboard, with Wine in between."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "e2e"))

import harness  # noqa: E402,F401
from harness import DEADLINE, wait_for  # noqa: E402

PROGRAM = "lectura-potenciales.exe"
DRIVER = "dqw32.dll"


def env_path(name):
    path = os.environ.get(name)
    if not path:
        raise unittest.SkipTest(f"{name} is not set: run these tests through ctest")
    return path


def windows_path(path):
    """A Linux path as Windows programs under Wine see it: on drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def clone_prefix(template, target):
    """A Wine prefix of the test's own, made from the build's template in a moment: its files
    hard-linked (Wine replaces, never rewrites, what it changes), its registry copied."""
    shutil.copytree(template, target, symlinks=True, copy_function=os.link)
    for name in os.listdir(template):
        if name.endswith(".reg"):
            os.unlink(os.path.join(target, name))
            shutil.copy2(os.path.join(template, name), os.path.join(target, name))


# The runtime DLLs of Debian's MinGW-w64 C++ compilers, of each bits: what a vendor's
# MinGW-built dqw32.dll needs beside it.
MINGW_RUNTIME = {32: ("libstdc++-6.dll", "libgcc_s_dw2-1.dll", "libwinpthread-1.dll"),
                 64: ("libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll")}
RUNTIME_BOARD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "runtime-board",
                             "board.cpp")


def runtime_board(bits, folder, with_runtime=True):
    """The board DLL of runtime-board/, of `bits`, built apart as a vendor builds it, as
    folder/dqw32.dll, its MinGW runtime DLLs beside it: each file's name and bytes."""
    compiler = env_path({32: "LP_MINGW_CXX", 64: "LP_MINGW64_CXX"}[bits])
    os.makedirs(folder, exist_ok=True)
    dll = os.path.join(folder, DRIVER)
    subprocess.run([compiler, "-shared", "-O2", "-o", dll, RUNTIME_BOARD, "-Wl,--kill-at"],
                   check=True)
    names = [DRIVER]
    if with_runtime:
        for name in MINGW_RUNTIME[bits]:
            found = subprocess.run([compiler, f"-print-file-name={name}"], check=True,
                                   capture_output=True, text=True).stdout.strip()
            shutil.copy(found, os.path.join(folder, name))
            names.append(name)
    files = {}
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            files[name] = f.read()
    return files


class Wine:
    """A Wine prefix on an X server; ends every process of the prefix when closed."""

    def __init__(self, xserver, workdir):
        self.x = xserver
        self.prefix = os.path.join(workdir, "prefix")
        clone_prefix(env_path("LP_WINE_TEMPLATE"), self.prefix)

    def env(self, locale="C.UTF-8", extra=None):
        env = {
            "DISPLAY": self.x.display,
            "PATH": os.environ["PATH"],
            "HOME": os.path.dirname(self.prefix),
            "WINEPREFIX": self.prefix,
            "WINEDEBUG": "-all",
            # No Mono or Gecko offered, no desktop menu entries written for the Start menu.
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
            "LANG": locale,
            "LC_ALL": locale,
        }
        env.update(extra or {})
        return env

    def drive_c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def run(self, args, timeout=120, **kwargs):
        """A Windows program run to its end: the CompletedProcess."""
        return subprocess.run(["wine"] + list(args), env=self.env(**kwargs), capture_output=True,
                              timeout=timeout)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env(), capture_output=True, timeout=30)


class WineProgram(harness.Program):
    """The program under Wine, with the simulated board's trace in a file of the test; worked as
    the Linux program is, but for its messages, which are Windows message boxes."""

    # Wine is slower to show a message and to get a run going.
    wait = 3 * DEADLINE

    def __init__(self, wine, workdir, executable, cwd=None, board=None, locale="C.UTF-8",
                 extra_env=None):
        self.wine = wine
        self.x = wine.x
        self.trace_path = os.path.join(workdir, "trace.tsv")
        env = wine.env(locale, {"DQSIM_TRACE": windows_path(self.trace_path),
                                **(board or {}), **(extra_env or {})})
        self._launch(["wine", executable], workdir, cwd, env)

    def dialog_text(self):
        """The message's title, text and buttons, as Windows copies a message box with Ctrl+C."""
        dialog = self.wait_dialog()
        before = self.x.clipboard()

        def copied():
            self.x.key(dialog, "ctrl+c")
            text = self.x.clipboard()
            return text if text and text != before and b"---" in text else None

        return dialog, wait_for("the message's text on the clipboard", copied).decode("utf-8")

    def answer(self, dialog, key):
        """Answers the message `dialog_text` gave with `key` and waits until it has gone."""
        self.x.key(dialog, key)
        self.x.wait_gone(dialog)


class WineCase(unittest.TestCase):
    """A test with its own X server, Wine prefix and working directory."""

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="lp-wine-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)
        self.x = harness.XServer(self.workdir)
        self.addCleanup(self.x.close)
        self.wine = Wine(self.x, self.workdir)
        self.addCleanup(self.wine.close)
        self.bin_dir = env_path("LP_BIN_DIR")

    def start(self, executable=None, **kwargs):
        program = WineProgram(self.wine, self.workdir,
                              executable or os.path.join(self.bin_dir, PROGRAM), **kwargs)
        self.addCleanup(program.close)
        return program

    def subdir(self, name):
        path = os.path.join(self.workdir, name)
        os.makedirs(path)
        return path

    def program_without_driver(self, name="app"):
        """A copy of the program with everything beside it but dqw32.dll."""
        target = os.path.join(self.workdir, name)
        shutil.copytree(self.bin_dir, target, ignore=shutil.ignore_patterns(DRIVER))
        return os.path.join(target, PROGRAM)

    def assertExits(self, program, status):
        self.assertEqual(program.wait_exit(), status, f"program output:\n{program.log()}")
