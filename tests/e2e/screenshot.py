#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""Takes docs/screenshot.png: the window in the middle of a run on the simulated board's
demo signal, under Xvfb at 96 dpi. Not a test; run it after a build:

    tests/e2e/screenshot.py [--bin BUILD/bin] [--seconds 120] [--out docs/screenshot.png]

The chart spans ten minutes, so a run needs a minute or two to draw a trace worth seeing.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def choose(x, program, combo, keys):
    """Opens a drop-down list, moves in it with `keys` and takes the item."""
    program.click(combo)
    popup = harness.wait_for("the list's popup",
                             lambda: set(x.mapped_windows()) - {program.window()})
    for key in keys + ["Return"]:
        x.tool("xdotool", "key", key)
    for window in popup:
        x.wait_gone(window)


def take(x, program, seconds, out):
    """Sets the started program to the demo's gain and filter, runs it for `seconds` and
    writes its window to `out`."""
    window = program.window()
    # "0.5V" shows the demo's few hundred millivolts at a good size; filter "0" its noise.
    choose(x, program, harness.GANANCIA, ["Down"] * 6)
    choose(x, program, harness.FILTRO, ["Home"])
    program.click(harness.START)
    readings = int(seconds * 10)
    harness.wait_for(f"{readings} readings", lambda: len(program.trace("dqVIn")) >= readings,
                     deadline=seconds * 2 + 30)
    subprocess.run(["/usr/bin/import", "-window", str(window), out], env=x.env(), check=True)
    print(f"{out}: {len(program.trace('dqVIn'))} readings")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(TOP, "build", "bin"))
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--out", default=os.path.join(TOP, "docs", "screenshot.png"))
    args = parser.parse_args()
    os.environ["LP_BIN_DIR"] = os.path.abspath(args.bin)

    workdir = tempfile.mkdtemp(prefix="lp-screenshot-")
    x = harness.XServer(workdir)
    program = None
    try:
        program = harness.Program(x, workdir)
        take(x, program, args.seconds, args.out)
    finally:
        if program is not None:
            program.close()
        x.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
