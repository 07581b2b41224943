#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""What a soak run shows: readings taken, drift and jitter from the simulated board's trace,
resident memory, and the clipboard checked line by line against the traced readings.

Trace lines: CLOCK_MONOTONIC ns, entry, arguments..., status (tab separated); for dqVIn the
arguments are board, channel, range, volts (as written back), options. The program stores
volts x 1000 as a single float, averages the newest FilterWindow + 1 readings in double
precision (the reading itself while fewer than FilterWindow earlier ones exist), rounds the
average to a single float and writes it with one decimal, ties away from zero, under the C
locale; a value that rounds to zero has no minus sign. Exit status 0 when every check holds."""

import argparse
import struct
import sys
from decimal import ROUND_HALF_UP, Decimal

INTERVAL_NS = 100_000_000


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def one_decimal(value):
    if value != value or value in (float("inf"), float("-inf")):
        return None  # not a value the demo signal gives
    text = str(Decimal(value).quantize(Decimal("0.1"), rounding=ROUND_HALF_UP))
    return text[1:] if text == "-0.0" else text


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    k = min(len(sorted_values) - 1, max(0, round(p / 100 * (len(sorted_values) - 1))))
    return sorted_values[k]


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--trace", required=True)
    ap.add_argument("--clipboard", required=True)
    ap.add_argument("--seconds", type=float, required=True)
    ap.add_argument("--wall-ms", type=float, default=None, help="Start click to Stop click")
    ap.add_argument("--filter-window", type=int, default=8192)
    ap.add_argument("--rss-kb", action="append", default=[], metavar="WHEN=KB")
    ap.add_argument("--exit-status", default=None)
    args = ap.parse_args()

    times, volts, failed = [], [], 0
    with open(args.trace, encoding="ascii") as trace:
        for line in trace:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 3 or fields[1] != "dqVIn":
                continue
            if int(fields[-1]) != 0:
                failed += 1
                continue
            times.append(int(fields[0]))
            volts.append(float(fields[5]))

    ok = True
    n = len(times)
    print(f"readings taken: {n} (expected about {args.seconds / 0.1:.0f} for {args.seconds:g} s)"
          + (f"; {failed} failed" if failed else ""))
    if args.wall_ms is not None:
        print(f"Start to Stop: {args.wall_ms / 1000:.3f} s, "
              f"{args.wall_ms / 100:.1f} intervals of 100 ms")
    if failed:
        ok = False
    if n < 2:
        print("too few readings to measure")
        return 1

    drift = [t - times[0] - k * INTERVAL_NS for k, t in enumerate(times)]
    worst = max(range(n), key=lambda k: abs(drift[k]))
    print(f"drift: max |t_k - t_0 - k*100 ms| = {abs(drift[worst]) / 1e6:.3f} ms "
          f"(reading {worst}); at the end {drift[-1] / 1e6:+.3f} ms")
    intervals = [b - a for a, b in zip(times, times[1:])]
    off = sorted(abs(i - INTERVAL_NS) / 1e6 for i in intervals)
    print(f"jitter: |interval - 100 ms| p50 {percentile(off, 50):.3f} ms, "
          f"p99 {percentile(off, 99):.3f} ms, max {off[-1]:.3f} ms")
    made_up = sum(1 for i in intervals if i < INTERVAL_NS // 2)
    if made_up:
        print(f"readings taken at once for slots that passed without a tick: {made_up}")

    for entry in args.rss_kb:
        when, _, kb = entry.partition("=")
        print(f"resident memory {when}: {kb} kB" if kb else f"resident memory {when}: unknown")

    if args.exit_status is not None:
        print(f"program exit status after Salir: {args.exit_status}")
        if args.exit_status != "0":
            ok = False

    # The clipboard against the trace.
    with open(args.clipboard, "rb") as clip:
        data = clip.read()
    if not data.endswith(b"\r") or b"\n" in data:
        print("clipboard: not CR-terminated lines, or holds a line feed")
        ok = False
    lines = data.split(b"\r")
    if lines and lines[-1] == b"":
        lines.pop()
    mv = [f32(v * 1000.0) for v in volts]
    fw = args.filter_window
    mismatches = []
    for k in range(n):
        if k < fw:
            smoothed = mv[k]
        else:
            total = 0.0
            for i in range(k - fw, k + 1):
                total += mv[i]
            smoothed = f32(total / (fw + 1))
        want = f"+{100 * k}\t{one_decimal(smoothed)}".encode("ascii")
        got = lines[k] if k < len(lines) else None
        if got != want:
            mismatches.append((k, got, want))
    if len(lines) != n:
        print(f"clipboard: {len(lines)} lines for {n} readings")
        ok = False
    if mismatches:
        ok = False
        print(f"clipboard: {len(mismatches)} lines differ from the trace; first ones:")
        for k, got, want in mismatches[:5]:
            print(f"  line {k}: {got!r}, expected {want!r}")
    else:
        print(f"clipboard: all {min(n, len(lines))} lines match the traced readings")
    print("soak: " + ("OK" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
