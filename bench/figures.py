#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""Every performance figure of the recorder beside its target, from one benchmark run (Google
Benchmark JSON) and one live run (live_run.py JSON).

Usage: figures.py [--bench FILE] [--live FILE] [--busy-live FILE] [--sigrok-live FILE]
"""

import argparse
import json
import os
import platform

UNIT_TO_S = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def machine():
    model = platform.processor() or "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    return f"{os.cpu_count()} cores, {model}, load average {load}"


class Bench:
    def __init__(self, path):
        with open(path) as f:
            self.runs = json.load(f)["benchmarks"]

    def run(self, prefix):
        for r in self.runs:
            if r["name"].startswith(prefix) and r.get("run_type", "iteration") == "iteration":
                return r
        raise KeyError(f"no benchmark {prefix}")

    def seconds(self, prefix, field="real_time"):
        r = self.run(prefix)
        return r[field] * UNIT_TO_S[r["time_unit"]]

    def counter(self, prefix, name):
        return self.run(prefix)[name]

    def named(self, name):
        return next(r for r in self.runs if r["name"] == name)


rows = []


def figure(name, shown, target=None, met=None):
    verdict = "" if met is None else ("met" if met else "MISSED")
    rows.append((name, shown, target or "", verdict))


def bench_figures(b):
    tick = {w: b.counter(f"BM_Tick/FilterWindow:{w}/", "median_us") for w in (0, 64, 8192)}
    figure("tick, FilterWindow 0, table of 32,766 (median)", f"{tick[0]:.1f} µs")
    figure("tick, FilterWindow 64, table of 32,766 (median)", f"{tick[64]:.1f} µs")
    figure("tick, FilterWindow 8192, table of 32,766 (median)", f"{tick[8192]:.1f} µs",
           "≤ 50 µs", tick[8192] <= 50)
    p99 = b.counter("BM_Tick/FilterWindow:8192/", "p99_us")
    figure("tick, FilterWindow 8192 (99th percentile)", f"{p99:.1f} µs")
    repaint = b.counter("BM_TickAndRepaint/FilterWindow:8192/", "median_us")
    figure("tick and the repaint it causes, FilterWindow 8192 (median)", f"{repaint:.1f} µs")
    yielding = b.counter("BM_YieldingAverage/FilterWindow:8192/", "median_us")
    ratio = b.counter("BM_YieldingAverage/FilterWindow:8192/", "times_tick")
    figure("yielding average alone, FilterWindow 8192 (median)", f"{yielding / 1000:.2f} ms")
    figure("  ... that is, whole ticks per yielding average", f"{ratio:.0f} ×",
           "≥ 100 ×", ratio >= 100)

    for n in (0, 1000):
        s = b.seconds(f"BM_ScrollRedraw/samples:{n}")
        figure(f"scroll redraw, {n:,} samples", f"{s * 1e3:.3f} ms")
    redraw = b.seconds("BM_ScrollRedraw/samples:32767")
    figure("scroll redraw, 32,767 samples", f"{redraw * 1e3:.2f} ms", "≤ 5 ms", redraw <= 5e-3)

    small = b.seconds("BM_ExportText/samples:1000")
    figure("export text, 1,000 samples", f"{small * 1e3:.3f} ms")
    export = b.seconds("BM_ExportText/samples:32767")
    figure("export text, 32,767 samples", f"{export * 1e3:.2f} ms", "≤ 20 ms",
           export <= 20e-3)
    per_small = small / 1000
    per_large = export / 32767
    growth = per_large / per_small
    rms = b.named("BM_ExportText_RMS").get("rms", float("nan"))
    figure("  ... cost per sample, 32,767 vs 1,000",
           f"{per_large * 1e9:.0f} vs {per_small * 1e9:.0f} ns ({growth:.2f} ×; O(N) fit RMS "
           f"{rms * 100:.0f} %)", "linear: ≤ 2 ×", growth <= 2)
    click = b.seconds("BM_CopyClick/samples:32767")
    figure("Copy click (text and clipboard), 32,767 samples", f"{click * 1e3:.2f} ms")

    store = b.seconds("BM_ReportFloodStore", "cpu_time")
    figure("100,000 distinct reports into the store and taken: CPU", f"{store * 1e3:.1f} ms")
    flood = b.seconds("BM_ReportFloodTick", "cpu_time")
    figure("a reading with 100,000 distinct reports, to its box: CPU", f"{flood * 1e3:.1f} ms",
           "≤ 100 ms", flood <= 0.1)

    cpu = b.seconds("BM_FullRun/FilterWindow:8192/", "cpu_time")
    figure("full run of 32,767 ticks, FilterWindow 8192: CPU", f"{cpu:.3f} s", "≤ 2 s", cpu <= 2)
    rss = b.counter("BM_FullRun/FilterWindow:8192/", "rss_added_kB")
    heap = b.counter("BM_FullRun/FilterWindow:8192/", "heap_added_kB")
    figure("  ... resident memory added", f"{rss / 1024:.2f} MB (heap {heap / 1024:.2f} MB)",
           "≤ 2 MB", rss <= 2048)


def host_figures(b):
    """The board host beside the library called in this process, from the same run."""
    inside = b.counter("BM_ReadingInProcess", "median_us")
    median = b.counter("BM_ReadingThroughHost", "median_us")
    p99 = b.counter("BM_ReadingThroughHost", "p99_us")
    figure("a reading through the board host, round trip (median)",
           f"{median:.1f} µs (in this process {inside:.2f} µs)", "≤ 60 µs", median <= 60)
    figure("  ... 99th percentile", f"{p99:.1f} µs", "≤ 200 µs", p99 <= 200)
    figure("a start-up call through the host, round trip (median)",
           f"{b.counter('BM_CallThroughHost', 'median_us'):.1f} µs")
    tick = b.counter("BM_TickThroughHost", "median_us")
    figure("whole tick with the round trip, FilterWindow 8192 (median)",
           f"{tick:.1f} µs (99th percentile {b.counter('BM_TickThroughHost', 'p99_us'):.1f})",
           "≤ 100 µs", tick <= 100)
    rss = b.counter("BM_ReadingThroughHost", "host_rss_mb")
    figure("the host's resident memory, simulated board", f"{rss:.2f} MB", "≤ 5 MB", rss <= 5)


def live_figures(live, label, judged=True):
    """judged: the targets hold on an idle machine, so a busy run is shown but not judged."""
    def check(target, met):
        return (target, met) if judged else (None, None)

    cpu = live["cpu_share_percent"]
    figure(f"{label}: CPU share of one core over {live['seconds']:.0f} s",
           f"{cpu:.2f} % (X server {live['xserver_cpu_share_percent']:.2f} %)",
           *check("≤ 1 %", cpu <= 1))
    if live.get("host_cpu_share_percent") is not None:
        host = live["host_cpu_share_percent"]
        figure(f"{label}:   ... its board host's, and the two together",
               f"{host:.2f} %, {cpu + host:.2f} % (host resident {live['host_rss_mb']:.2f} MB)")
    drift = live["drift_max_ms"]
    figure(f"{label}: drift, max |t_k - t_0 - k·100 ms|, {live['readings']} readings",
           f"{drift:.2f} ms", *check("≤ 2 ms", drift <= 2))
    figure(f"{label}:   ... the same, from the typical reading (t_0 was "
           f"{live['first_reading_late_ms']:+.2f} ms off it)",
           f"{live['drift_max_from_typical_ms']:.2f} ms")
    figure(f"{label}: drift trend (least-squares slope over the run)",
           f"{live['drift_trend_ms']:+.3f} ms")
    figure(f"{label}: interval error, 50th percentile", f"{live['interval_error_p50_ms']:.2f} ms")
    p99 = live["interval_error_p99_ms"]
    figure(f"{label}: interval error, 99th percentile",
           f"{p99:.2f} ms (max {live['interval_error_max_ms']:.2f})", *check("≤ 3 ms", p99 <= 3))
    figure(f"{label}: this machine's own wake-up lateness, 99th percentile / max",
           f"{live['machine_lateness_p99_ms']:.2f} / {live['machine_lateness_max_ms']:.2f} ms")
    startup = live["startup_ms"]
    figure(f"{label}: start-up, process start to window mapped",
           f"{startup:.0f} ms (first driver call at {live['first_driver_call_ms']:.0f})",
           *check("≤ 300 ms", startup <= 300))


def sigrok_figures(sigrok, live):
    """The sigrok build on libsigrok's demo device beside the simulated board's live run."""
    cpu = sigrok["cpu_share_percent"]
    figure(f"sigrok demo: CPU share of one core over {sigrok['seconds']:.0f} s",
           f"{cpu:.2f} % (X server {sigrok['xserver_cpu_share_percent']:.2f} %)")
    if live is not None:
        simulated = live["cpu_share_percent"]
        ratio = cpu / simulated if simulated > 0 else float("inf")
        figure("  ... against the simulated board's live CPU share", f"{ratio:.2f}×", "≤ 2×",
               ratio <= 2)
    figure("sigrok demo: start-up, process start to window mapped", f"{sigrok['startup_ms']:.0f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench")
    parser.add_argument("--live")
    parser.add_argument("--busy-live")
    parser.add_argument("--sigrok-live")
    args = parser.parse_args()

    if args.bench:
        for part in (bench_figures, host_figures):
            kept = len(rows)
            try:
                part(Bench(args.bench))
            except KeyError as missing:
                # A --benchmark_filter left some out: their figures are not reported.
                print(f"Benchmark figures left out: {missing.args[0]}")
                del rows[kept:]
    live = None
    if args.live:
        with open(args.live) as f:
            live = json.load(f)
        live_figures(live, "live")
    if args.busy_live:
        with open(args.busy_live) as f:
            live_figures(json.load(f), "live, every core busy", judged=False)
    if args.sigrok_live:
        with open(args.sigrok_live) as f:
            sigrok_figures(json.load(f), live)

    print(f"Machine: {machine()}")
    width = max(len(r[0]) for r in rows)
    shown = max(len(r[1]) for r in rows)
    for name, value, target, verdict in rows:
        print(f"  {name:<{width}}  {value:<{shown}}  {target:<13}  {verdict}".rstrip())
    missed = [r[0].strip() for r in rows if r[3] == "MISSED"]
    met = sum(1 for r in rows if r[3] == "met")
    if met or missed:
        summary = f"{met} of {met + len(missed)} targets met"
        print(summary + ("; missed: " + "; ".join(missed) if missed else ""))


if __name__ == "__main__":
    main()
