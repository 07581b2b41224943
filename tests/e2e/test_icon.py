# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""The window's icon, as a window manager or a task bar reads it (_NET_WM_ICON): the icon
theme's where the desktop has one, the one compiled into the program where it has none."""

import os
import struct
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import EndToEndCase, wait_for  # noqa: E402

ICON_NAME = "lectura-potenciales"
# A colour no size of the packaged icon is filled with, as opaque ARGB.
THEME_ARGB = 0xFF20C040


def png(size, rgba):
    """A PNG image of size x size pixels, all of the colour rgba (4 bytes)."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    rows = b"".join(b"\0" + rgba * size for _ in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


def net_wm_icon(display_name, window):
    """{(width, height): [ARGB pixels]} of the window's _NET_WM_ICON; {} without one."""
    from Xlib import X, display  # python3-xlib

    connection = display.Display(display_name)
    try:
        target = connection.create_resource_object("window", window)
        prop = target.get_full_property(connection.intern_atom("_NET_WM_ICON"),
                                        X.AnyPropertyType)
    finally:
        connection.close()
    values = list(prop.value) if prop is not None else []
    icons = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        icons[(width, height)] = values[2:2 + width * height]
        values = values[2 + width * height:]
    return icons


class WindowIcon(EndToEndCase):
    def data_dir(self, name):
        """An XDG data directory of the test's, for XDG_DATA_DIRS: the only place the
        program looks for icon themes besides ~/.icons, which is in the test's directory."""
        return self.subdir(name)

    def icon_of(self, program):
        window = program.window()
        return wait_for("the window's _NET_WM_ICON", lambda: net_wm_icon(self.x.display, window))

    def test_without_a_theme_the_window_carries_the_built_in_icon(self):
        program = self.start(extra_env={"XDG_DATA_DIRS": self.data_dir("no-icons")})
        icons = self.icon_of(program)
        # Every rendered size where Qt draws no SVG; where it does, at least the small ones.
        self.assertLessEqual({(16, 16), (32, 32)}, set(icons), f"sizes: {list(icons)}")
        for (width, height), pixels in icons.items():
            with self.subTest(size=width):
                self.assertEqual(width, height)
                self.assertEqual(len(pixels), width * height)
                # Drawn, not blank: some pixels opaque, the corners (outside the round
                # shape) transparent.
                self.assertTrue(any(p >> 24 == 0xFF for p in pixels))
                self.assertEqual(pixels[0] >> 24, 0)

    def test_the_icon_themes_icon_comes_first(self):
        share = self.data_dir("share")
        theme = os.path.join(share, "icons", "hicolor")
        os.makedirs(os.path.join(theme, "16x16", "apps"))
        with open(os.path.join(theme, "index.theme"), "w") as f:
            f.write("[Icon Theme]\nName=Hicolor\nDirectories=16x16/apps\n\n"
                    "[16x16/apps]\nSize=16\nContext=Applications\nType=Threshold\n")
        r, g, b = (THEME_ARGB >> 16) & 0xFF, (THEME_ARGB >> 8) & 0xFF, THEME_ARGB & 0xFF
        with open(os.path.join(theme, "16x16", "apps", ICON_NAME + ".png"), "wb") as f:
            f.write(png(16, bytes([r, g, b, 0xFF])))
        program = self.start(extra_env={"XDG_DATA_DIRS": share})
        icons = self.icon_of(program)
        self.assertIn((16, 16), icons, f"sizes: {list(icons)}")
        self.assertEqual(set(icons[(16, 16)]), {THEME_ARGB})


if __name__ == "__main__":
    unittest.main()
