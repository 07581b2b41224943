#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""The recorder live, as a user runs it: the real program on the simulated board under its own
Xvfb, filter item "10", one recording. Measures the time to the window being mapped, the
program's CPU share while it records and its board host's (and the host's resident memory), and
the schedule of its readings from the board's trace.

Usage: live_run.py PROGRAM [--seconds N] [--busy] [--untraced] [--workdir DIR] [--json FILE]

--untraced: the program's driver is not the simulated board and writes no trace (the sigrok
build on its demo device): CPU share and start-up only.
"""

import argparse
import json
import os
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display as xdisplay

WINDOW_TITLE = "Lectura de Potenciales"
INTERVAL_NS = 100_000_000
# Window-relative points of the controls (the layout is fixed in size).
FILTER_COMBO = (368, 352)
START_BUTTON = (50, 326)


def start_xvfb():
    """A private X server; returns (process, display name)."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
         "-noreset"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as pipe:
        ready, _, _ = select.select([pipe], [], [], 10)
        if ready:
            number = pipe.readline().strip()
    if not number:
        xvfb.kill()
        sys.exit("Xvfb did not start")
    return xvfb, ":" + number.decode()


def window_name(disp, window):
    try:
        net = window.get_full_property(disp.intern_atom("_NET_WM_NAME"), X.AnyPropertyType)
        if net is not None:
            return net.value.decode("utf-8", "replace")
        name = window.get_wm_name()
        return name.decode() if isinstance(name, bytes) else name
    except Exception:  # a window that went away meanwhile
        return None


def wait_for_map(disp, deadline_s, title=WINDOW_TITLE):
    """Blocks until a top-level window titled `title` is mapped; returns (window, time)."""
    while True:
        while disp.pending_events():
            event = disp.next_event()
            if event.type == X.MapNotify:
                mapped_ns = time.monotonic_ns()
                if window_name(disp, event.window) == title:
                    return event.window, mapped_ns
        remaining = deadline_s - time.monotonic()
        if remaining <= 0:
            sys.exit(f'no window "{title}" was mapped')
        select.select([disp.fileno()], [], [], remaining)
        disp.pending_events()  # reads what arrived


def cpu_ticks(pid):
    """utime + stime of the process, in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def board_host(pid):
    """The board host the program started (its child of that name), or None."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = [int(c) for c in f.read().split()]
    except OSError:
        return None
    for child in children:
        try:
            if os.readlink(f"/proc/{child}/exe").endswith("/lectura-potenciales-board-host"):
                return child
        except OSError:
            pass
    return None


def resident_mb(pid):
    """VmRSS of the process, in MB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def xdotool(display_name, *args):
    subprocess.run(["xdotool", *args], check=True, env=dict(os.environ, DISPLAY=display_name))


def click(display_name, window, point):
    xdotool(display_name, "mousemove", "--window", str(window.id), str(point[0]), str(point[1]),
            "click", "1")


def screenshot(display_name, window, path):
    try:
        subprocess.run(["import", "-display", display_name, "-window", str(window.id), path],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path
    except (OSError, subprocess.CalledProcessError):
        return None


def read_trace(path):
    """Every traced call as (time ns, entry)."""
    calls = []
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) >= 2:
                calls.append((int(parts[0]), parts[1]))
    return calls


def percentile(values, p):
    """Nearest rank on the sorted values."""
    ordered = sorted(values)
    if not ordered:
        return float("nan")
    rank = max(0, min(len(ordered) - 1, round(p / 100 * len(ordered) + 0.5) - 1))
    return ordered[rank]


def schedule_figures(reading_times):
    t0 = reading_times[0]
    offsets = [abs(t - t0 - k * INTERVAL_NS) for k, t in enumerate(reading_times)]
    errors = [abs(b - a - INTERVAL_NS) for a, b in zip(reading_times, reading_times[1:])]
    intervals = [b - a for a, b in zip(reading_times, reading_times[1:])]
    # The least-squares trend of the signed offsets over the run: a schedule that slips shows
    # here, while a single late wake-up only moves the maximum.
    signed = [t - t0 - k * INTERVAL_NS for k, t in enumerate(reading_times)]
    ks = range(len(signed))
    k_mean, s_mean = statistics.fmean(ks), statistics.fmean(signed)
    spread = sum((k - k_mean) ** 2 for k in ks)
    slope = sum((k - k_mean) * (v - s_mean) for k, v in zip(ks, signed)) / spread if spread else 0
    # The same offsets anchored on the typical reading rather than on the first one, which
    # may itself have come late.
    typical = statistics.median(signed)
    ms = 1e-6
    return {
        "readings": len(reading_times),
        "drift_max_ms": max(offsets) * ms,
        "first_reading_late_ms": -typical * ms,
        "drift_max_from_typical_ms": max(abs(v - typical) for v in signed) * ms,
        "drift_trend_ms": slope * (len(signed) - 1) * ms,
        "interval_error_p50_ms": percentile(errors, 50) * ms,
        "interval_error_p99_ms": percentile(errors, 99) * ms,
        "interval_error_max_ms": max(errors) * ms if errors else float("nan"),
        "interval_mean_ms": statistics.fmean(intervals) * ms if intervals else float("nan"),
    }


def spin():
    while True:
        pass


def sleep_control(seconds, path):
    """How late this machine wakes a plain process on a 100 ms schedule: the floor under the
    program's own interval errors. Writes one lateness in ns a line."""
    lateness = []
    origin = time.monotonic_ns()
    for k in range(1, int(seconds * 1e9 / INTERVAL_NS) + 1):
        due = origin + k * INTERVAL_NS
        time.sleep(max(0, due - time.monotonic_ns()) * 1e-9)
        lateness.append(time.monotonic_ns() - due)
    with open(path, "w") as f:
        f.write("".join(f"{late}\n" for late in lateness))


def fork_child(work, *args):
    pid = os.fork()
    if pid == 0:
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        try:
            work(*args)
        finally:
            os._exit(0)
    return pid


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--busy", action="store_true",
                        help="keep every core busy with spinning processes while recording")
    parser.add_argument("--untraced", action="store_true",
                        help="the driver writes no trace: CPU and start-up figures only")
    parser.add_argument("--workdir", default=None)
    parser.add_argument("--json", default=None)
    args = parser.parse_args()

    workdir = args.workdir or tempfile.mkdtemp(prefix="lp-live-")
    os.makedirs(workdir, exist_ok=True)
    trace_path = os.path.join(workdir, "trace.tsv")
    control_path = os.path.join(workdir, "control.txt")
    if os.path.exists(trace_path):
        os.remove(trace_path)
    runtime_dir = os.path.join(workdir, "xdg-runtime")
    os.makedirs(runtime_dir, mode=0o700, exist_ok=True)

    xvfb, display_name = start_xvfb()
    program = None
    hogs = []
    try:
        disp = xdisplay.Display(display_name)
        disp.screen().root.change_attributes(event_mask=X.SubstructureNotifyMask)
        disp.sync()

        env = dict(os.environ, DISPLAY=display_name, DQSIM_TRACE=trace_path,
                   QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime_dir)
        env.pop("WAYLAND_DISPLAY", None)
        with open(os.path.join(workdir, "program.log"), "w") as log:
            launched_ns = time.monotonic_ns()
            program = subprocess.Popen([args.program], env=env, stdout=log, stderr=log)
        window, mapped_ns = wait_for_map(disp, time.monotonic() + 20)

        # Let the first paint settle, then filter item "10" (the last) and Start.
        time.sleep(1.0)
        click(display_name, window, FILTER_COMBO)
        time.sleep(0.5)
        xdotool(display_name, "key", "End", "Return")
        time.sleep(0.5)
        shot_before = screenshot(display_name, window, os.path.join(workdir, "filter.png"))

        if args.busy:
            hogs = [fork_child(spin) for _ in range(os.cpu_count() or 1)]

        click(display_name, window, START_BUTTON)
        started_ns = time.monotonic_ns()
        control = fork_child(sleep_control, args.seconds, control_path)
        host = board_host(program.pid)
        cpu0, xcpu0 = cpu_ticks(program.pid), cpu_ticks(xvfb.pid)
        hcpu0 = cpu_ticks(host) if host else 0
        time.sleep(args.seconds)
        cpu1, xcpu1 = cpu_ticks(program.pid), cpu_ticks(xvfb.pid)
        hcpu1 = cpu_ticks(host) if host else 0
        host_rss = resident_mb(host) if host else None
        recorded_ns = time.monotonic_ns() - started_ns
        os.waitpid(control, 0)
        shot_run = screenshot(display_name, window, os.path.join(workdir, "run.png"))
        click(display_name, window, START_BUTTON)  # Stop
        time.sleep(0.3)
    finally:
        for hog in hogs:
            os.kill(hog, signal.SIGTERM)
            os.waitpid(hog, 0)
        # The run is unsaved, so closing would ask: end the program we started directly.
        if program is not None and program.poll() is None:
            program.terminate()
            program.wait(10)
        xvfb.terminate()
        xvfb.wait(10)

    calls = [] if args.untraced else read_trace(trace_path)
    readings = [t for t, entry in calls if entry == "dqVIn"]
    if not args.untraced and len(readings) < 2:
        sys.exit("the trace holds fewer than two readings: the run did not start")
    if program.returncode not in (None, 0, -signal.SIGTERM):
        sys.exit(f"the program ended by itself (status {program.returncode}): see program.log")
    tick = os.sysconf("SC_CLK_TCK")
    figures = {
        "seconds": recorded_ns * 1e-9,
        "busy": args.busy,
        "startup_ms": (mapped_ns - launched_ns) * 1e-6,
        "first_driver_call_ms": (calls[0][0] - launched_ns) * 1e-6 if calls else None,
        "cpu_share_percent": 100.0 * (cpu1 - cpu0) / tick / (recorded_ns * 1e-9),
        "xserver_cpu_share_percent": 100.0 * (xcpu1 - xcpu0) / tick / (recorded_ns * 1e-9),
        # The board host the driver library runs in, where the program has one.
        "host_cpu_share_percent":
            100.0 * (hcpu1 - hcpu0) / tick / (recorded_ns * 1e-9) if host else None,
        "host_rss_mb": host_rss,
        "loadavg": open("/proc/loadavg").read().split()[:3],
        "trace": trace_path,
        "screenshots": [s for s in (shot_before, shot_run) if s],
    }
    if readings:
        figures.update(schedule_figures(readings))
    with open(control_path) as f:
        lateness = [int(line) for line in f]
    figures["machine_lateness_p50_ms"] = percentile(lateness, 50) * 1e-6
    figures["machine_lateness_p99_ms"] = percentile(lateness, 99) * 1e-6
    figures["machine_lateness_max_ms"] = max(lateness) * 1e-6
    text = json.dumps(figures, indent=2)
    if args.json:
        with open(args.json, "w") as f:
            f.write(text + "\n")
    print(text)


if __name__ == "__main__":
    main()
