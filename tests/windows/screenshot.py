#!/usr/bin/python3
"""Takes docs/screenshot-windows.png: the Windows program under Wine in the middle of a run on
the simulated board's demo signal, under Xvfb at 96 dpi. Not a test; run it after
scripts/windows --test (which makes the Wine prefix it starts from):

    tests/windows/screenshot.py [--build build-windows] [--seconds 120] [--out FILE]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wine  # noqa: E402
from wine import harness  # noqa: E402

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
        program = wine.WineProgram(session, workdir, os.path.join(args.build, "bin", wine.PROGRAM))
        window = program.window()
        # "0.5V" shows the demo's few hundred millivolts at a good size; filter "0" its noise.
        choose(x, program, harness.GANANCIA, ["Down"] * 6)
        choose(x, program, harness.FILTRO, ["Home"])
        program.click(harness.START)
        readings = int(args.seconds * 10)
        harness.wait_for(f"{readings} readings", lambda: len(program.trace("dqVIn")) >= readings,
                         deadline=args.seconds * 2 + 30)
        subprocess.run(["/usr/bin/import", "-window", str(window), args.out], env=x.env(),
                       check=True)
        print(f"{args.out}: {len(program.trace('dqVIn'))} readings")
    finally:
        if program is not None:
            program.close()
        if session is not None:
            session.close()
        x.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
