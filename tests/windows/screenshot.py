#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""Takes docs/screenshot-windows.png: the Windows program under Wine in the middle of a run on
the simulated board's demo signal, under Xvfb at 96 dpi. Not a test; run it after
scripts/windows --test (which makes the Wine prefix it starts from):

    tests/windows/screenshot.py [--build build-windows] [--seconds 120] [--out FILE]
"""

import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wine  # noqa: E402
from wine import harness  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The Linux program's screenshot script, ahead of this one of the same name.
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
import screenshot  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(TOP, "build-windows"))
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--out", default=os.path.join(TOP, "docs", "screenshot-windows.png"))
    args = parser.parse_args()
    os.environ["LP_WINE_TEMPLATE"] = os.path.join(os.path.abspath(args.build), "wine-template")

    workdir = tempfile.mkdtemp(prefix="lp-screenshot-")
    x = harness.XServer(workdir)
    session = program = None
    try:
        session = wine.Wine(x, workdir)
        # The program starts in its own folder, so its path must not be relative to ours.
        executable = os.path.join(os.path.abspath(args.build), "bin", wine.PROGRAM)
        program = wine.WineProgram(session, workdir, executable)
        screenshot.take(x, program, args.seconds, args.out)
    finally:
        if program is not None:
            program.close()
        if session is not None:
            session.close()
        x.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
