#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""The wineserver's requests per reading, by process, thread and request, from the log of a
wineserver run with WINEDEBUG=+server: the program's prefix of `wine_live.py --program-env
WINEDEBUG=+server` (its program.log). A reading is the span from one dqVIn call the window
writes onto the calls' pipe to the next; for the minimal window, a tick is the span from one of
its timer's wake-ups to the next; the first and last readings of the log are left out, as the
start-up and the end are no part of the steady run.

Usage: wine_requests.py PROGRAM_LOG [--skip N] [--top N]
"""

import argparse
import collections
import re

HOST = "lectura-potenciales-board-host"
REQUEST = re.compile(r"^([0-9a-f]{4}): ([a-z_]+)\((.*)$")
REPLY = re.compile(r"^([0-9a-f]{4}): ([a-z_]+)\(\) = (.*)$")
FIELD = re.compile(r"(\w+)=([0-9a-f]+)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("log")
    parser.add_argument("--skip", type=int, default=20,
                        help="readings left out at the start of the run (default 20)")
    parser.add_argument("--top", type=int, default=12, help="requests shown per thread")
    args = parser.parse_args()

    process_of = {}  # thread id -> process id
    image_of = {}  # process id -> image path
    pending_process = {}  # thread id -> image of the new_process request it made
    new_process_handle = {}  # (thread's process, handle) -> new process id
    pending_thread = {}  # thread id -> process handle of its new_thread request
    first_thread = None
    events = []  # (thread, request, whether it is the window's call of a reading)

    for line in open(args.log, encoding="utf-8", errors="replace"):
        reply = REPLY.match(line)
        if reply:
            thread, name, body = reply.groups()
            fields = dict(FIELD.findall(body))
            if name == "init_first_thread":
                process_of[fields["tid"]] = fields["pid"]
                first_thread = first_thread or fields["tid"]
            elif name == "new_process" and thread in pending_process:
                pid = fields["pid"]
                image_of[pid] = pending_process.pop(thread)
                new_process_handle[(process_of.get(thread), fields["handle"])] = pid
            elif name == "new_thread" and thread in pending_thread:
                handle = pending_thread.pop(thread)
                own = process_of.get(thread)
                process_of[fields["tid"]] = (own if handle == "ffffffff"
                                             else new_process_handle.get((own, handle), own))
            continue
        request = REQUEST.match(line)
        if not request:
            continue
        thread, name, body = request.groups()
        if name == "new_process":
            image = re.search(r'imagepath=L"([^"]*)"', body)
            pending_process[thread] = image.group(1) if image else ""
        elif name == "new_thread":
            pending_thread[thread] = dict(FIELD.findall(body)).get("process", "ffffffff")
        if name == "write":
            data = re.search(r"data=\{([0-9a-f,]*)\}", body)
            data = [int(b, 16) for b in data.group(1).split(",")] if data and data.group(1) else []
            # A call's frame: length, kind Call (1), its id, its entry; dqVIn is entry 6.
            if len(data) > 9 and data[4] == 1 and data[9] == 6:
                name = "write"
                events.append((thread, name, True))
                continue
        if name == "send_message" and "msg=00000401" in body:
            # Qt's wake-up of a thread's event loop (WM_USER + 1), as a posted event sends it.
            events.append((thread, "wake_window", False))
            continue
        events.append((thread, name, False))

    def named(image):
        return image.replace("\\\\", "\\").rsplit("\\", 1)[-1]

    # The program (or the minimal window) is started from Linux: the log's first process, its
    # first thread the window's.
    window_thread = first_thread
    program = process_of[window_thread]
    who = {program: "program"}
    for pid, image in image_of.items():
        if HOST in named(image):
            who[pid] = "host"

    # A reading: the window's dqVIn call written onto the calls' pipe. Without any (the minimal
    # window), a tick: the timer's thread waking the window's.
    marks = [i for i, (t, _, reading) in enumerate(events) if t == window_thread and reading]
    unit = "readings"
    if not marks:
        marks = [i for i, (t, name, _) in enumerate(events)
                 if name == "wake_window" and t != window_thread and process_of.get(t) == program]
        unit = "ticks"
    marks = marks[args.skip:-1]
    if len(marks) < 2:
        raise SystemExit("fewer than two " + unit + " in the log")
    span = events[marks[0]:marks[-1]]
    n = len(marks) - 1

    per_thread = collections.defaultdict(collections.Counter)
    for thread, name, _ in span:
        per_thread[thread][name] += 1
    totals = collections.Counter()
    print(f"{n} {unit} (the first {args.skip} left out); requests per {unit[:-1]}:")
    for thread in sorted(per_thread, key=lambda t: -sum(per_thread[t].values())):
        owner = who.get(process_of.get(thread), "other " + str(process_of.get(thread)))
        count = per_thread[thread]
        total = sum(count.values())
        totals[owner] += total
        label = owner + (" (window's thread)" if thread == window_thread else "")
        shown = ", ".join(f"{name} {c / n:.1f}" for name, c in count.most_common(args.top))
        print(f"  {label}, thread {thread}: {total / n:.1f}  ({shown})")
    for owner, total in sorted(totals.items()):
        print(f"  all of {owner}: {total / n:.1f}")


if __name__ == "__main__":
    main()
