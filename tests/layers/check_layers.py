#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""The folders of the house depend one way only: check_layers.py [ROOT]

Reads the #include "folder/..." lines of every source under the folders below and fails on an
include of a folder of ROOT that the including folder may not reach: link/ is the floor, board/,
host/ and drivers/ stand on it, and window/ stands on board/. Tests and benchmarks may reach
anything and are not read."""
import os
import re
import sys

# Each folder and the folders its sources may include from.
REACHES = {
    "link": {"link"},
    "board": {"link", "board"},
    "host": {"link", "host"},
    "drivers": {"link", "drivers"},
    "window": {"link", "board", "window"},
}
SOURCES = (".h", ".hpp", ".c", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')


def upward_includes(root):
    folders = {entry.name for entry in os.scandir(root) if entry.is_dir()}
    for folder, reaches in REACHES.items():
        for base, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if match and match[1] in folders and match[1] not in reaches:
                            yield f"{os.path.relpath(path, root)}:{number} includes {match[1]}/"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../..")
    found = list(upward_includes(root))
    for arrow in found:
        print(arrow)
    if found:
        print(f"{len(found)} include(s) point up the house")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
