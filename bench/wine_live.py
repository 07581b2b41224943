#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""The Windows program live under Wine, beside the least a Qt window costs there: the program
on the simulated board at filter item "10", and the minimal window (bench/minimal_window.cpp,
a label whose text a 100 ms precise timer sets), recorded side by side for the same seconds,
each in a Wine prefix and an Xvfb of its own. Measures each one's CPU share, their ratio, and
apart from them the share of each prefix's wineserver and of its other Wine processes.

Usage: wine_live.py BIN_DIR [--seconds N] [--workdir DIR] [--json FILE] [--program-env NAME=VALUE]
                   [--minimal-env NAME=VALUE]

BIN_DIR is the Windows build's bin/, with lectura-potenciales.exe and lp-minimal-window.exe.
--program-env: an environment variable for the program alone (repeatable), e.g. WINEDEBUG
channels to look into it with; --minimal-env: the same for the minimal window.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from Xlib import X, display as xdisplay

import live_run
from live_run import FILTER_COMBO, START_BUTTON, click, cpu_ticks, screenshot, xdotool

PROGRAM = "lectura-potenciales.exe"
MINIMAL = "lp-minimal-window.exe"
MINIMAL_TITLE = "Ventana mínima"


def windows_path(path):
    """A Linux path as a Windows program under Wine sees it: on drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Prefix:
    """A Wine prefix of its own on an X server of its own."""

    def __init__(self, workdir, name):
        self.dir = os.path.join(workdir, name)
        self.root = os.path.join(self.dir, "prefix")
        os.makedirs(self.dir, exist_ok=True)
        self.xvfb, self.display = live_run.start_xvfb()
        self.process = None

    def env(self, extra=None):
        env = dict(os.environ, DISPLAY=self.display, WINEPREFIX=self.root, WINEDEBUG="-all",
                   HOME=self.dir,
                   # No Mono or Gecko offered, no desktop menu entries written.
                   WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
                   LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra or {})
        return env

    def init(self):
        """Makes the prefix, without a display (no window is wanted for it)."""
        env = self.env({"DISPLAY": ""})
        return subprocess.Popen(["sh", "-c", "wine wineboot --init && wineserver -w"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def launch(self, executable, extra=None):
        log = open(os.path.join(self.dir, "program.log"), "w")
        self.launched_ns = time.monotonic_ns()
        self.process = subprocess.Popen(["wine", executable], env=self.env(extra), stdout=log,
                                        stderr=log, start_new_session=True)
        log.close()

    def processes(self):
        """Every process of this prefix, as {pid: (comm, command line)}; `kind` sorts them."""
        found = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if f"WINEPREFIX={self.root}".encode() not in f.read().split(b"\0"):
                        continue
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    cmdline = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
                with open(f"/proc/{entry}/comm") as f:
                    comm = f.read().strip()
            except OSError:  # gone meanwhile, or not ours
                continue
            found[int(entry)] = (comm, cmdline)
        return found

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env(), capture_output=True, timeout=30)
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        self.xvfb.terminate()
        self.xvfb.wait(10)
        # A prefix is over a gigabyte: only the logs and figures beside it are kept.
        shutil.rmtree(self.root, ignore_errors=True)


HOST = "lectura-potenciales-board-host"


def kind(comm_cmdline, exe):
    """"exe" for the process whose command line names `exe`, "host" for the program's board
    host, "wineserver", or "other"."""
    comm, cmdline = comm_cmdline
    if exe in cmdline:
        return "exe"
    if HOST in cmdline:
        return "host"
    if comm.startswith("wineserver"):
        return "wineserver"
    return "other"


def ticks_of(pids):
    ticks = {}
    for pid in pids:
        try:
            ticks[pid] = cpu_ticks(pid)
        except OSError:
            pass
    return ticks


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bin_dir")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--workdir", default=None)
    parser.add_argument("--json", default=None)
    parser.add_argument("--program-env", action="append", default=[])
    parser.add_argument("--minimal-env", action="append", default=[])
    args = parser.parse_args()

    workdir = args.workdir or tempfile.mkdtemp(prefix="lp-wine-live-")
    os.makedirs(workdir, exist_ok=True)
    trace_path = os.path.join(workdir, "trace.tsv")
    if os.path.exists(trace_path):
        os.remove(trace_path)
    program_env = {"DQSIM_TRACE": windows_path(trace_path)}
    minimal_env = {}
    for items, env in ((args.program_env, program_env), (args.minimal_env, minimal_env)):
        for item in items:
            name, _, value = item.partition("=")
            env[name] = value

    sides = {}
    try:
        for name in ("program", "minimal"):
            sides[name] = Prefix(workdir, name)
        for init in [side.init() for side in sides.values()]:
            if init.wait(300) != 0:
                sys.exit("a Wine prefix could not be made")

        displays = {}
        for name, side in sides.items():
            disp = xdisplay.Display(side.display)
            disp.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
            disp.sync()
            displays[name] = disp
        sides["program"].launch(os.path.join(args.bin_dir, PROGRAM), program_env)
        sides["minimal"].launch(os.path.join(args.bin_dir, MINIMAL), minimal_env)
        window, mapped_ns = live_run.wait_for_map(displays["program"], time.monotonic() + 60)
        _, minimal_mapped_ns = live_run.wait_for_map(displays["minimal"], time.monotonic() + 60,
                                                     MINIMAL_TITLE)

        # Wine is slower to settle than Linux: let the first paints and the prefix's services
        # finish, then filter item "10" (the last) and Start.
        time.sleep(3.0)
        display = sides["program"].display
        click(display, window, FILTER_COMBO)
        time.sleep(1.0)
        xdotool(display, "key", "End", "Return")
        time.sleep(1.0)
        shot_before = screenshot(display, window, os.path.join(workdir, "filter.png"))
        click(display, window, START_BUTTON)
        time.sleep(1.0)

        exes = {"program": PROGRAM, "minimal": MINIMAL}
        found = {name: side.processes() for name, side in sides.items()}
        for name in sides:
            if not any(kind(p, exes[name]) == "exe" for p in found[name].values()):
                sys.exit(f"no process of {exes[name]} found in its prefix")
        start_ns = time.monotonic_ns()
        before = {name: ticks_of(found[name]) for name in sides}
        x_before = {name: cpu_ticks(side.xvfb.pid) for name, side in sides.items()}
        time.sleep(args.seconds)
        after = {name: ticks_of(found[name]) for name in sides}
        x_after = {name: cpu_ticks(side.xvfb.pid) for name, side in sides.items()}
        recorded_s = (time.monotonic_ns() - start_ns) * 1e-9
        shot_run = screenshot(display, window, os.path.join(workdir, "run.png"))
        for name, side in sides.items():
            if side.process.poll() is not None:
                sys.exit(f"{exes[name]} ended by itself (status {side.process.returncode}): "
                         f"see {side.dir}/program.log")
    finally:
        for side in sides.values():
            side.close()

    tick = os.sysconf("SC_CLK_TCK")
    figures = {"seconds": recorded_s, "loadavg": open("/proc/loadavg").read().split()[:3]}
    for name in sides:
        shares = {"exe": 0.0, "host": 0.0, "wineserver": 0.0, "other": 0.0}
        others = {}
        for pid, t1 in after[name].items():
            if pid not in before[name]:
                continue
            share = 100.0 * (t1 - before[name][pid]) / tick / recorded_s
            k = kind(found[name][pid], exes[name])
            shares[k] += share
            if k == "other":
                others[found[name][pid][0]] = others.get(found[name][pid][0], 0.0) + share
        figures[name] = {
            "cpu_share_percent": shares["exe"],
            "host_cpu_share_percent": shares["host"],
            "wineserver_cpu_share_percent": shares["wineserver"],
            "other_wine_cpu_share_percent": shares["other"],
            "other_wine_processes": others,
            "xserver_cpu_share_percent":
                100.0 * (x_after[name] - x_before[name]) / tick / recorded_s,
        }
    figures["program"]["startup_ms"] = (mapped_ns - sides["program"].launched_ns) * 1e-6
    figures["minimal"]["startup_ms"] = (minimal_mapped_ns - sides["minimal"].launched_ns) * 1e-6
    minimal = figures["minimal"]["cpu_share_percent"]
    figures["ratio"] = figures["program"]["cpu_share_percent"] / minimal if minimal else None
    # The program with its board host, and each side with its own wineserver, which does the
    # work of every call a Wine process makes into the system.
    p, m = figures["program"], figures["minimal"]
    with_host = p["cpu_share_percent"] + p["host_cpu_share_percent"]
    figures["ratio_with_host"] = with_host / minimal if minimal else None
    minimal_all = minimal + m["wineserver_cpu_share_percent"]
    figures["ratio_with_wineserver"] = ((with_host + p["wineserver_cpu_share_percent"])
                                        / minimal_all if minimal_all else None)

    readings = [t for t, entry in live_run.read_trace(trace_path) if entry == "dqVIn"]
    if len(readings) < 2:
        sys.exit("the trace holds fewer than two readings: the run did not start")
    schedule = live_run.schedule_figures(readings)
    # The trace's clock under Wine is the program's own, not the machine's: intervals and the
    # drift along the run are meaningful, the time since the launch is not.
    figures["program"].update({k: v for k, v in schedule.items()
                               if k != "first_reading_late_ms"})
    figures["trace"] = trace_path
    figures["screenshots"] = [s for s in (shot_before, shot_run) if s]
    if args.json:
        with open(args.json, "w") as f:
            f.write(json.dumps(figures, indent=2) + "\n")
    print_figures(figures)


def print_figures(f):
    p, m = f["program"], f["minimal"]
    print(f"Under Wine, {f['seconds']:.0f} s side by side, load average {' '.join(f['loadavg'])}")
    print(f"  program, filter \"10\": CPU share of one core   {p['cpu_share_percent']:.2f} %")
    print(f"  minimal Qt window: the same                    {m['cpu_share_percent']:.2f} %")
    ratio = f["ratio"]
    verdict = "met" if ratio is not None and ratio <= 1.5 else "MISSED"
    shown = f"{ratio:.2f} ×" if ratio is not None else "n/a"
    print(f"  program against the minimal window           {shown}   (≤ 1.5 ×: {verdict})")
    print(f"  its board host                                 {p['host_cpu_share_percent']:.2f} %")

    def times(r):
        return f"{r:.2f} ×" if r is not None else "n/a"

    print(f"  program + host against the minimal window    {times(f['ratio_with_host'])}")
    print(f"  program + host + wineserver against the minimal window + wineserver "
          f"{times(f['ratio_with_wineserver'])}")
    for name, side in (("program", p), ("minimal window", m)):
        print(f"  {name}'s prefix: wineserver {side['wineserver_cpu_share_percent']:.2f} %, "
              f"other Wine processes {side['other_wine_cpu_share_percent']:.2f} %, "
              f"X server {side['xserver_cpu_share_percent']:.2f} %, "
              f"start-up to window mapped {side['startup_ms']:.0f} ms")
    print(f"  program's readings: {p['readings']}, interval error 50th / 99th percentile "
          f"{p['interval_error_p50_ms']:.2f} / {p['interval_error_p99_ms']:.2f} ms "
          f"(max {p['interval_error_max_ms']:.2f}), largest offset from the schedule "
          f"{p['drift_max_from_typical_ms']:.2f} ms, trend {p['drift_trend_ms']:+.2f} ms")
    print(f"Trace and screenshots: {os.path.dirname(f['trace'])}")


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
