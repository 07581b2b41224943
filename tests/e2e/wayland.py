# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""The program on GNOME's own compositor, as Debian's desktop runs it: mutter headless with a
virtual monitor, its own session bus and runtime folder, worked from outside the way a remote
desktop works it (mutter's RemoteDesktop D-Bus API: keys, and the pointer on a ScreenCast
stream of the monitor). The program runs on Qt's native Wayland platform, or through XWayland.

A Wayland client cannot ask where another client's window is, nor which one has the keyboard:
the native program tells it itself, in the protocol it speaks (WAYLAND_DEBUG=client, on its
stderr, which the test reads), the window's title, app id, size and scale, and where the
keyboard and the pointer are. Through XWayland the X tools tell the same as on Xvfb.

Runs as root: mutter, Xwayland, PipeWire and the session bus need no flags for it; what they
need is a runtime folder (XDG_RUNTIME_DIR, mode 0700) and a session bus of their own, which
each test starts (a session bus started as root only warns that it cannot raise its file
limit). Headless, mutter needs no seat, no logind and no GPU: it draws in software. The pointer needs a ScreenCast stream, and so PipeWire (no session manager:
nothing consumes the stream); the keys need neither.
"""

import contextlib
import os
import re
import shutil
import subprocess
import time

import harness
from harness import DEADLINE, POLL, EndToEndCase, XServer, wait_for

# What a test of the program's window needs of this machine.
TOOLS = ("mutter", "dbus-daemon", "wl-paste")
XWAYLAND = "/usr/bin/Xwayland"
PIPEWIRE = "pipewire"
QT_WAYLAND_PLUGIN = "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so"

# The monitor's size in its own pixels at scale 1; at scale 2 it has twice as many each way,
# so that the desktop stays as large.
MONITOR = (1280, 1024)

# Keys by their X names, as the Xvfb tests name them.
KEYSYMS = {"Return": 0xFF0D, "KP_Enter": 0xFF8D, "Tab": 0xFF09, "space": 0x20,
           "Escape": 0xFF1B, "alt": 0xFFE9, "shift": 0xFFE1, "F4": 0xFFC1, "Num_Lock": 0xFF7F}
BTN_LEFT = 0x110

# Qt's own title bar on Wayland (the bradient decoration): the close button's middle, from the
# window's top right corner.
CLOSE_BUTTON_FROM_RIGHT = 17


def missing(xwayland=False, pointer=False):
    """What this machine lacks for the Wayland tests, or None."""
    for tool in TOOLS + ((PIPEWIRE,) if pointer else ()):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    if xwayland and not os.path.exists(XWAYLAND):
        return f"{XWAYLAND} is not installed (package xwayland)"
    if not xwayland and not os.path.exists(QT_WAYLAND_PLUGIN):
        return "Qt's Wayland platform is not installed (package qt6-wayland)"
    if harness.AccessibilityBus.missing():
        return f"{harness.AccessibilityBus.missing()} is not installed"
    return None


def keysyms(key):
    """The keysyms of "Return", "n", "alt+F4"."""
    return [KEYSYMS.get(part, ord(part) if len(part) == 1 else None) for part in key.split("+")]


def wl_paste(env, target="UTF8_STRING"):
    """wl-paste as a Wayland program pastes: its output is the clipboard's text where it ends
    well, and where there is none it says why."""
    mime = {"UTF8_STRING": "text/plain;charset=utf-8", "STRING": "text/plain"}[target]
    return subprocess.run(["wl-paste", "--no-newline", "--type", mime], env=env,
                          capture_output=True, timeout=10)


def protocol_time():
    """Now, as WAYLAND_DEBUG stamps its lines: the real-time clock's microseconds, wrapped at
    32 bits, in milliseconds."""
    microseconds = (time.time_ns() // 1000) % 2**32
    return f"[{microseconds // 1000:7d}.{microseconds % 1000:03d}]"


class Mutter:
    """mutter, headless, with one virtual monitor, a session bus and a runtime folder of its
    own; PipeWire beside it where the pointer is wanted."""

    def __init__(self, workdir, xwayland=False, pointer=False, scale=1):
        self.processes = []
        self.scale = scale
        self.runtime = harness._private_dir(workdir, "wayland-runtime")
        self.socket = os.path.join(self.runtime, "wayland-lp")
        # New windows in the middle of the monitor, where the pointer finds them; no
        # animations: a window zooming in as it maps is not yet where it will be; no key
        # repeat: on a loaded machine a key's release may come later than the repeat's delay.
        config = os.path.join(workdir, "config")
        os.makedirs(os.path.join(config, "glib-2.0", "settings"), exist_ok=True)
        with open(os.path.join(config, "glib-2.0", "settings", "keyfile"), "w") as f:
            f.write("[org/gnome/mutter]\ncenter-new-windows=true\n\n"
                    "[org/gnome/desktop/interface]\nenable-animations=false\n\n"
                    "[org/gnome/desktop/peripherals/keyboard]\nrepeat=false\n")
        self.env = {"HOME": workdir, "PATH": os.environ["PATH"], "LC_ALL": "C.UTF-8",
                    "XDG_RUNTIME_DIR": self.runtime, "XDG_CONFIG_HOME": config,
                    "GSETTINGS_BACKEND": "keyfile"}
        try:
            self._start(workdir, xwayland, pointer)
        except BaseException:
            self.close()
            raise

    def _start(self, workdir, xwayland, pointer):
        read_end, write_end = os.pipe()
        try:
            self.processes.append(harness._spawn(
                ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                 f"--print-address={write_end}"],
                os.path.join(workdir, "wayland-dbus.log"), pass_fds=(write_end,), env=self.env))
            os.close(write_end)
            write_end = None
            self.env["DBUS_SESSION_BUS_ADDRESS"] = harness._read_line_from(
                read_end, "dbus-daemon's address")
        finally:
            if write_end is not None:
                os.close(write_end)
            os.close(read_end)
        if pointer:
            self.processes.append(harness._spawn([PIPEWIRE], os.path.join(workdir, "pipewire.log"),
                                                 env=self.env))
            wait_for("PipeWire's socket",
                     lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")))
        width, height = MONITOR
        # mutter starts the command once it serves its clients; it inherits the displays.
        started = os.path.join(workdir, "mutter-displays")
        self.processes.append(harness._spawn(
            ["mutter", "--headless", "--wayland", "--wayland-display", self.socket,
             "--virtual-monitor", f"{width * self.scale}x{height * self.scale}"]
            + ([] if xwayland else ["--no-x11"])
            + ["--", "sh", "-c", 'printf "%s\\n%s\\n" "$DISPLAY" "$XAUTHORITY" > "$0.part" && '
               'mv "$0.part" "$0" && exec sleep infinity', started],
            os.path.join(workdir, "mutter.log"), env=self.env))
        self.log_path = os.path.join(workdir, "mutter.log")

        def displays():
            if self.processes[-1].poll() is not None:
                raise AssertionError(f"mutter ended:\n{self.log()}")
            try:
                with open(started) as f:
                    return f.read().split("\n")[:2]
            except FileNotFoundError:
                return None

        self.display, self.xauthority = wait_for("mutter to start", displays, 3 * DEADLINE)
        self.bus = self._connect()
        wait_for("mutter's remote desktop", lambda: self.bus.name_has_owner(
            "org.gnome.Mutter.RemoteDesktop") and self.bus.name_has_owner(
            "org.gnome.Mutter.DisplayConfig"))
        if self.scale != 1:
            self._set_scale()

    def _connect(self):
        import dbus

        return dbus.bus.BusConnection(self.env["DBUS_SESSION_BUS_ADDRESS"])

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def _display_config(self):
        import dbus

        return dbus.Interface(self.bus.get_object("org.gnome.Mutter.DisplayConfig",
                                                  "/org/gnome/Mutter/DisplayConfig"),
                              "org.gnome.Mutter.DisplayConfig")

    def monitor_scale(self):
        _, _, logical, _ = self._display_config().GetCurrentState()
        return float(logical[0][2])

    def _set_scale(self):
        """The monitor's scale, as the display settings set it."""
        import dbus

        config = self._display_config()
        serial, monitors, _, _ = config.GetCurrentState()
        (connector, _, _, _), modes, _ = monitors[0]
        current = [m for m in modes if m[6].get("is-current")][0]
        if self.scale not in [float(s) for s in current[5]]:
            raise AssertionError(f"mutter offers no scale {self.scale} for {current[0]}")
        config.ApplyMonitorsConfig(
            serial, dbus.UInt32(1),  # temporary
            [(0, 0, dbus.Double(self.scale), dbus.UInt32(0), True,
              [(connector, current[0], dbus.Dictionary({}, signature="sv"))])],
            dbus.Dictionary({}, signature="sv"))
        wait_for(f"the monitor at scale {self.scale}", lambda: self.monitor_scale() == self.scale)

    def close(self):
        if getattr(self, "bus", None) is not None:
            self.bus.close()
            self.bus = None
        for process in reversed(self.processes):
            harness._end(process)


class RemoteInput:
    """Keys and the pointer as a remote desktop gives them: mutter's virtual devices."""

    def __init__(self, mutter, pointer):
        import dbus

        self.bus = mutter.bus
        desktop = dbus.Interface(self.bus.get_object("org.gnome.Mutter.RemoteDesktop",
                                                     "/org/gnome/Mutter/RemoteDesktop"),
                                 "org.gnome.Mutter.RemoteDesktop")
        path = desktop.CreateSession()
        session = self.bus.get_object("org.gnome.Mutter.RemoteDesktop", path)
        self.session = dbus.Interface(session, "org.gnome.Mutter.RemoteDesktop.Session")
        self._properties = dbus.Interface(session, "org.freedesktop.DBus.Properties")
        self.stream = None
        if pointer:
            # Absolute positions are on a stream of the monitor.
            cast = dbus.Interface(self.bus.get_object("org.gnome.Mutter.ScreenCast",
                                                      "/org/gnome/Mutter/ScreenCast"),
                                  "org.gnome.Mutter.ScreenCast")
            session_id = self._properties.Get("org.gnome.Mutter.RemoteDesktop.Session",
                                              "SessionId")
            cast_path = cast.CreateSession({"remote-desktop-session-id": session_id})
            cast_session = dbus.Interface(
                self.bus.get_object("org.gnome.Mutter.ScreenCast", cast_path),
                "org.gnome.Mutter.ScreenCast.Session")
            self.stream = cast_session.RecordMonitor("", dbus.Dictionary({}, signature="sv"))
        self.session.Start()
        self._wait_keyboard()

    def close(self):
        """Ends the session: with a stream of the monitor still open, mutter would not end on
        SIGTERM."""
        import dbus

        try:
            self.session.Stop()
        except dbus.DBusException:
            pass  # mutter has ended

    def _num_lock(self):
        return bool(self._properties.Get("org.gnome.Mutter.RemoteDesktop.Session",
                                         "NumLockState"))

    def _wait_keyboard(self):
        """The virtual keyboard comes a while after the session starts, and keys before it are
        lost: it is there once Num Lock answers (pressed again, it is as it was)."""
        before = self._num_lock()
        end = time.monotonic() + DEADLINE
        while self._num_lock() == before:
            if time.monotonic() > end:
                raise AssertionError("gave up waiting for the remote keyboard")
            self.key("Num_Lock")
            wait_end = time.monotonic() + 0.5
            while self._num_lock() == before and time.monotonic() < wait_end:
                time.sleep(POLL)
        self.key("Num_Lock")
        wait_for("Num Lock as it was", lambda: self._num_lock() == before)

    def key(self, key):
        """Presses and releases `key`, modifiers first ("alt+F4")."""
        import dbus

        syms = keysyms(key)
        if None in syms:
            raise AssertionError(f"no keysym known for {key!r}")
        for sym in syms:
            self.session.NotifyKeyboardKeysym(dbus.UInt32(sym), True)
        for sym in reversed(syms):
            self.session.NotifyKeyboardKeysym(dbus.UInt32(sym), False)

    def move(self, x, y):
        """The pointer to (x, y) in the monitor's pixels."""
        import dbus

        self.session.NotifyPointerMotionAbsolute(self.stream, dbus.Double(x), dbus.Double(y))

    def press(self):
        import dbus

        self.session.NotifyPointerButton(dbus.Int32(BTN_LEFT), True)
        self.session.NotifyPointerButton(dbus.Int32(BTN_LEFT), False)


class Window:
    """One toplevel window of the native program, as its protocol says it."""

    def __init__(self, serial, surface):
        self.serial = serial
        self.surface = surface
        self.title = None
        self.app_id = None
        self.min_size = None
        self.max_size = None
        self.geometry = None  # x, y, width, height within the surface
        self.buffer_scale = 1
        self.buffer_size = None
        self.mapped = False
        self.gone = False
        self.origin = None  # the surface's top left on the monitor, once the pointer found it

    def __repr__(self):
        return f"<window {self.title!r} {self.geometry} {'gone' if self.gone else ''}>"

    def client_offset(self):
        """Where the widgets begin in the surface: Qt draws its title bar in the window's own
        surface, above them, and a border as wide as the sides' below them."""
        x, y, width, height = self.geometry
        client_width, client_height = self.min_size
        side = (width - client_width) // 2
        return x + side, y + height - client_height - side


class ProtocolLog:
    """What the native program tells the compositor and hears from it, read from its
    WAYLAND_DEBUG lines: its windows, and where the keyboard and the pointer are."""

    LINE = re.compile(r"^\[\s*[\d.]+\]\s+(-> )?\s*(\w+)@(\d+)\.(\w+)\((.*)\)\s*$")
    # What a failure tells of the program's protocol: the keyboard's comings and goings and
    # keys, and the clipboard's requests and events.
    TOLD = {"wl_keyboard": {"enter", "leave", "key"},
            "wl_data_device": None, "wl_data_source": None,
            "wl_data_device_manager": {"create_data_source"}}
    TOLD_BEFORE, TOLD_AFTER, TOLD_LAST = 20, 60, 20
    NEW_ID = re.compile(r"new id (\w+)@(\d+)")
    OBJECT = re.compile(r"(\w+)@(\d+)")

    def __init__(self, path):
        self.path = path
        self._offset = 0
        self._partial = b""
        self._serials = 0
        self.windows = []
        self._by_surface = {}  # wl_surface id: its window now
        self._xdg_surfaces = {}  # xdg_surface id: wl_surface id
        self._toplevels = {}  # xdg_toplevel id: its window
        self._buffers = {}  # wl_buffer id: (width, height)
        self.keyboard = None  # the surface with the keyboard focus
        # Qt makes the window with the keyboard its active one only once a round trip to the
        # compositor (a wl_display.sync) has come back after the keyboard entered it: keys
        # before then reach the window before it has given the focus back to its control.
        self.keyboard_active = False
        self._display_syncs = set()  # the callbacks of the round trips still on their way
        self.pointer = None  # the surface under the pointer
        self.pointer_at = None  # where on it
        self.pointer_moves = 0
        # Keys the program was handed: the compositor hands a key over from its own input
        # thread, after the call that pressed it has returned.
        self.key_presses = 0
        self.key_releases = 0
        # The program's copies (wl_data_device.set_selection with a source) and what the
        # compositor made of the last one: None while it is on its way, "taken" once the
        # compositor hands it back as the clipboard or reads it, "refused" when it cancels it
        # (mutter takes a copy only from the client with the keyboard).
        self.copies = 0
        self._copy_source = None
        self._offer_tells = False
        self.copy_fate = None
        self._told = []  # the TOLD lines, and what the test did between them

    def note(self, what):
        """Puts what the test did among the protocol's lines, on their clock, after those that
        came before it."""
        self.update()
        self._told.append(f"{protocol_time()} test: {what}")

    def told(self):
        """The TOLD lines and the test's notes between them, for a failure to tell: from a
        little before the last key on, and the last ones (a paste tried again and again would
        fill any window of them)."""
        self.update()
        keys = [i for i, line in enumerate(self._told) if line.endswith(" pressed and released")]
        start = max(0, (keys[-1] if keys else len(self._told)) - self.TOLD_BEFORE)
        lines = self._told[start:]
        if len(lines) > self.TOLD_AFTER + self.TOLD_LAST:
            lines = lines[:self.TOLD_AFTER] + ["..."] + lines[-self.TOLD_LAST:]
        return "\n".join(lines)

    def update(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self._offset)
                data = f.read()
        except FileNotFoundError:
            return
        self._offset += len(data)
        lines = (self._partial + data).split(b"\n")
        self._partial = lines.pop()
        for line in lines:
            m = self.LINE.match(line.decode("utf-8", "replace"))
            if m:
                told = self.TOLD.get(m.group(2), ())
                if told is None or m.group(4) in told:
                    self._told.append(line.decode("utf-8", "replace"))
                self._take(m.group(1) is not None, m.group(2), int(m.group(3)), m.group(4),
                           m.group(5))

    def _take(self, request, interface, number, message, args):
        if request:
            if interface == "wl_display" and message == "sync":
                self._display_syncs.add(int(self.NEW_ID.search(args).group(2)))
            elif interface == "xdg_wm_base" and message == "get_xdg_surface":
                xdg = self.NEW_ID.search(args)
                surface = self.OBJECT.findall(args)[-1]
                self._xdg_surfaces[int(xdg.group(2))] = int(surface[1])
            elif interface == "xdg_surface" and message == "get_toplevel":
                self._serials += 1
                surface = self._xdg_surfaces.get(number)
                window = Window(self._serials, surface)
                self.windows.append(window)
                self._toplevels[int(self.NEW_ID.search(args).group(2))] = window
                self._by_surface[surface] = window
            elif interface == "xdg_surface" and message == "set_window_geometry":
                window = self._by_surface.get(self._xdg_surfaces.get(number))
                if window is not None:
                    window.geometry = tuple(int(v) for v in args.split(","))
            elif interface == "xdg_toplevel":
                window = self._toplevels.get(number)
                if window is None:
                    return
                if message == "set_title":
                    window.title = _string(args)
                elif message == "set_app_id":
                    window.app_id = _string(args)
                elif message == "set_min_size":
                    window.min_size = tuple(int(v) for v in args.split(","))
                elif message == "set_max_size":
                    window.max_size = tuple(int(v) for v in args.split(","))
                elif message == "destroy":
                    window.gone = True
                    del self._toplevels[number]
            elif interface == "wl_shm_pool" and message == "create_buffer":
                fields = args.split(",")
                self._buffers[int(self.NEW_ID.search(args).group(2))] = (
                    int(fields[2]), int(fields[3]))
            elif interface == "wl_surface":
                window = self._by_surface.get(number)
                if window is None or window.gone:
                    return
                if message == "attach":
                    buffer = self.OBJECT.match(args.strip())
                    if buffer is not None:
                        window.mapped = True
                        window.buffer_size = self._buffers.get(int(buffer.group(2)))
                elif message == "set_buffer_scale":
                    window.buffer_scale = int(args)
            elif interface == "wl_data_device" and message == "set_selection":
                source = self.OBJECT.match(args.strip())
                if source is not None:
                    self.copies += 1
                    self._copy_source = int(source.group(2))
                    self._offer_tells = True
                    self.copy_fate = None
        else:
            if interface == "wl_keyboard" and message == "enter":
                self.keyboard = _surface_of(args)
                self.keyboard_active = False
                # The clipboard the compositor offers on entering may be the one before the
                # copy, which it has not read yet: only the copy's own source tells from now.
                self._offer_tells = False
            elif interface == "wl_keyboard" and message == "leave":
                self.keyboard = None
                self.keyboard_active = False
            elif interface == "wl_keyboard" and message == "key":
                if args.split(",")[-1].strip() == "1":
                    self.key_presses += 1
                else:
                    self.key_releases += 1
            elif interface == "wl_callback" and message == "done" and \
                    number in self._display_syncs:
                self._display_syncs.discard(number)
                if self.keyboard is not None and not self._display_syncs:
                    self.keyboard_active = True
            elif interface == "wl_pointer" and message == "enter":
                self.pointer = _surface_of(args)
                self.pointer_at = tuple(float(v) for v in args.split(",")[2:4])
                self.pointer_moves += 1
            elif interface == "wl_pointer" and message == "motion":
                self.pointer_at = tuple(float(v) for v in args.split(",")[1:3])
                self.pointer_moves += 1
            elif interface == "wl_pointer" and message == "leave":
                self.pointer = None
            elif interface == "wl_data_source" and number == self._copy_source and \
                    self.copy_fate is None:
                if message == "cancelled":
                    self.copy_fate = "refused"
                elif message == "send":
                    self.copy_fate = "taken"
            elif interface == "wl_data_device" and message == "selection" and \
                    self.copy_fate is None and self._copy_source is not None and \
                    self._offer_tells and args.strip() != "nil":
                self.copy_fate = "taken"

    def window_of(self, surface):
        window = self._by_surface.get(surface)
        return window if window is not None and not window.gone else None


def _string(args):
    return args.strip().strip('"')


def _surface_of(args):
    m = ProtocolLog.OBJECT.search(args)
    return int(m.group(2)) if m else None


class NativeDesktop:
    """The program on Qt's Wayland platform, worked through mutter."""

    def __init__(self, workdir, pointer=False, scale=1):
        self.workdir = workdir
        self.mutter = Mutter(workdir, pointer=pointer, scale=scale)
        try:
            self.input = RemoteInput(self.mutter, pointer)
        except BaseException:
            self.mutter.close()
            raise
        self.protocol = None

    def close(self):
        self.input.close()
        self.mutter.close()

    def watch(self, program):
        self.protocol = ProtocolLog(program.log_path)

    def session_env(self):
        # A full path: the program's runtime folder is a folder of its own.
        return {"WAYLAND_DISPLAY": self.mutter.socket}

    def program_env(self):
        return {**self.session_env(), "QT_QPA_PLATFORM": "wayland", "WAYLAND_DEBUG": "client"}

    def env(self):
        return {**self.session_env(), "XDG_RUNTIME_DIR": self.mutter.runtime,
                "LC_ALL": "C.UTF-8", "PATH": os.environ["PATH"]}

    # --- the program's windows

    def _windows(self):
        if self.protocol is None:
            return []
        self.protocol.update()
        return [w for w in self.protocol.windows if w.mapped and not w.gone]

    def visible_windows(self):
        return {w: w.title for w in self._windows()}

    def window_named(self, title):
        found = [w for w in self._windows() if w.title == title]
        return found[-1] if found else None

    def wait_window(self, title, deadline=DEADLINE):
        try:
            return wait_for(f'a window titled "{title}"', lambda: self.window_named(title),
                            deadline)
        except AssertionError as e:
            raise AssertionError(f"{e}; windows: {self.visible_windows()}") from None

    def wait_gone(self, window):
        wait_for(f"{window} to go away", lambda: window not in self._windows())

    def focused(self):
        """The window with the keyboard, or None."""
        self.protocol.update()
        return self.protocol.window_of(self.protocol.keyboard)

    def active(self):
        """The window with the keyboard that Qt has made its active window, or None."""
        window = self.focused()
        return window if self.protocol.keyboard_active else None

    def key(self, window, key):
        """Presses `key` once `window` has the keyboard and Qt has made it its active window:
        on Wayland only the compositor gives it. Returns once the program has been handed the
        key's press and its release, so that nothing the test does next (a paste that takes the
        keyboard for itself) can come between them: a button acts on the release, and the
        keyboard leaving it before then takes the click away."""
        try:
            wait_for(f"{window} to have the keyboard", lambda: self.active() is window)
        except AssertionError as e:
            raise AssertionError(f"{e}; it is with {self.focused()}") from None
        self.protocol.note(f"{key} pressed and released")
        presses, releases = self.protocol.key_presses, self.protocol.key_releases
        self.input.key(key)

        def handed():
            self.protocol.update()
            count = len(keysyms(key))
            return self.protocol.key_presses >= presses + count and \
                self.protocol.key_releases >= releases + count

        try:
            wait_for(f"the program to be handed {key!r}", handed)
        except AssertionError as e:
            raise AssertionError(f"{e}; the keyboard is with {self.focused()}") from None

    # --- the pointer

    def _pointer_on(self, window):
        """Where the window last said the pointer is on it, or None."""
        self.protocol.update()
        if self.protocol.window_of(self.protocol.pointer) is not window:
            return None
        return self.protocol.pointer_at

    def _move_and_see(self, window, x, y, expected=None, deadline=DEADLINE, within=1):
        """The pointer to (x, y) on the monitor; where the window says it came on it: the
        first place it tells, or the `expected` one (a place told late, for an earlier move,
        is not taken for this one's)."""
        before = self.protocol.pointer_moves
        self.input.move(x, y)

        def seen():
            at = self._pointer_on(window)
            if at is None or self.protocol.pointer_moves == before:
                return None
            if expected is not None and (abs(at[0] - expected[0]) > within
                                         or abs(at[1] - expected[1]) > within):
                return None
            return at

        try:
            return wait_for(f"the pointer on {window} at ({x}, {y})", seen, deadline)
        except AssertionError as e:
            raise AssertionError(f"{e}; it is at {self._pointer_on(window)}") from None

    def _origin(self, window):
        """The window's surface's top left on the monitor, in the monitor's pixels: the pointer
        is put where the window is (in the middle), the window says where it came, and a
        second move must come exactly where that says."""
        scale = self.mutter.scale
        middle_x, middle_y = (MONITOR[0] * scale // 2, MONITOR[1] * scale // 2)
        local_x, local_y = self._move_and_see(window, middle_x, middle_y)
        guess = (middle_x - local_x * scale, middle_y - local_y * scale)
        for step in range(1, 10):
            x, y = middle_x + step * scale, middle_y + step * scale
            expected = ((x - guess[0]) / scale, (y - guess[1]) / scale)
            try:
                self._move_and_see(window, x, y, expected, deadline=2, within=0.01)
                window.origin = guess
                return guess
            except AssertionError:
                # The first place a new pointer is told at is not always where it was put.
                local_x, local_y = self._pointer_on(window)
                guess = (x - local_x * scale, y - local_y * scale)
        raise AssertionError(f"the pointer's place on {window} never settled")

    def point(self, window, surface_x, surface_y):
        """Moves the pointer to a point of the window's surface and waits for it there."""
        if window.origin is None:
            self._origin(window)
        origin_x, origin_y = window.origin
        scale = self.mutter.scale
        x, y = origin_x + surface_x * scale, origin_y + surface_y * scale
        # Coming from beside it, as a hand does: a pointer that stays put moves nothing.
        self._move_and_see(window, x - 2 * scale, y, (surface_x - 2, surface_y))
        self._move_and_see(window, x, y, (surface_x, surface_y))

    def move(self, window, point):
        """The pointer to a point of the window, relative to its widgets."""
        offset_x, offset_y = window.client_offset()
        self.point(window, offset_x + point[0], offset_y + point[1])

    def click(self, window, point):
        self.move(window, point)
        self.input.press()

    def close_box(self, window):
        """A click on the close button of the title bar Qt draws."""
        x, y, width, _ = window.geometry
        _, top = window.client_offset()
        self.point(window, x + width - CLOSE_BUTTON_FROM_RIGHT, (top - y) // 2 + y)
        self.input.press()

    # --- the clipboard

    @contextlib.contextmanager
    def copying(self):
        """Around the key that copies: waits until the compositor has taken the program's copy
        as the clipboard. wl-paste takes the keyboard for itself, and mutter refuses a copy
        from a client that no longer has the keyboard: a paste started while the copy is still
        on its way from a slow program would take its place, and lose it."""
        self.protocol.update()
        before = self.protocol.copies
        yield

        def settled():
            self.protocol.update()
            return self.protocol.copies > before and self.protocol.copy_fate is not None

        wait_for("the compositor to take the program's copy", settled)
        if self.protocol.copy_fate == "refused":
            raise AssertionError("the compositor refused the program's copy: the program did "
                                 "not have the keyboard when it copied")

    def clipboard(self, target="UTF8_STRING"):
        self.protocol.note("wl-paste starts")
        got = wl_paste(self.env(), target)
        self.protocol.note(f"wl-paste ended with {got.returncode}: "
                           f"{got.stderr.decode('utf-8', 'replace').strip()!r}")
        return got.stdout if got.returncode == 0 else None

    def wayland_clipboard(self):
        return self.clipboard()

    def story(self):
        """What the program's protocol says of the keyboard and the clipboard, with the test's
        keys and pastes among it."""
        if self.protocol is None:
            return "the program's protocol was not read"
        return "the program's keyboard and clipboard, in its protocol:\n" + self.protocol.told()


class XWaylandDesktop(XServer):
    """The program through XWayland on the same compositor: the X tools see its windows, the
    keys and the pointer come from mutter as on the native platform."""

    def __init__(self, workdir, pointer=False, scale=1):
        self.mutter = Mutter(workdir, xwayland=True, pointer=pointer, scale=scale)
        self.display = self.mutter.display
        self.xauthority = self.mutter.xauthority
        # Xwayland asks for its cookie; the test's own X connections (python3-xlib) take it
        # from here.
        os.environ["XAUTHORITY"] = self.xauthority
        try:
            self.input = RemoteInput(self.mutter, pointer)
        except BaseException:
            self.mutter.close()
            raise

    def close(self):
        self.input.close()
        self.mutter.close()

    def watch(self, program):
        pass

    def session_env(self):
        # As GNOME's session has it: both displays.
        return {"DISPLAY": self.display, "XAUTHORITY": self.xauthority,
                "WAYLAND_DISPLAY": self.mutter.socket}

    def env(self):
        return {**super().env(), "XAUTHORITY": self.xauthority,
                "WAYLAND_DISPLAY": self.mutter.socket, "XDG_RUNTIME_DIR": self.mutter.runtime}

    def focused(self):
        got = self.tool("xdotool", "getwindowfocus")
        return int(got.stdout.decode().strip() or 0) if got.returncode == 0 else None

    def key(self, window, key):
        try:
            wait_for(f"window {window} to have the keyboard", lambda: self.focused() == window)
        except AssertionError as e:
            raise AssertionError(f"{e}; it is with {self.focused()}") from None
        self.input.key(key)

    def _root_position(self, window):
        from Xlib import display  # python3-xlib

        connection = display.Display(self.display)
        try:
            target = connection.create_resource_object("window", window)
            at = target.translate_coords(connection.screen().root, 0, 0)
            extents = target.get_full_property(connection.intern_atom("_NET_FRAME_EXTENTS"), 0)
            width = target.get_geometry().width
        finally:
            connection.close()
        # translate_coords gives the root's place in the window.
        return -at.x, -at.y, width, list(extents.value) if extents else [0, 0, 0, 0]

    def _pointer_to(self, x, y):
        self.input.move(x, y)
        wait_for(f"the pointer at ({x}, {y})", lambda: self._pointer() == (x, y))

    def _pointer(self):
        got = self.tool("xdotool", "getmouselocation").stdout.decode().split()
        return tuple(int(word.split(":")[1]) for word in got[:2])

    def move(self, window, point):
        left, top, _, _ = self._root_position(window)
        self._pointer_to(left + point[0], top + point[1])

    def click(self, window, point):
        self.move(window, point)
        self.input.press()

    def close_box(self, window):
        """A click on the close button of the title bar mutter draws round the window."""
        left, top, width, (_, right, title_bar, _) = self._root_position(window)
        # Never twice at the same place: two clicks within GTK's double-click distance (5
        # pixels) and time are one double click on the title bar, which closes nothing.
        self._close_clicks = getattr(self, "_close_clicks", 0) + 1
        x = left + width + right - title_bar // 2 + (4 if self._close_clicks % 2 else -4)
        self._pointer_to(x, top - title_bar // 2)
        self.input.press()

    def copying(self):
        """An X program's copy is the clipboard without the keyboard, and xclip reads it
        without taking it."""
        return contextlib.nullcontext()

    def wayland_clipboard(self):
        """The clipboard as a Wayland program pastes it: mutter hands it over from X."""
        got = wl_paste(self.env())
        self._pasted = got.stderr.decode("utf-8", "replace").strip()
        return got.stdout if got.returncode == 0 else None

    def story(self):
        return (f"the keyboard is with X window {self.focused()}; wl-paste last said "
                f"{getattr(self, '_pasted', None)!r}")


class WaylandCase(EndToEndCase):
    """A test with its own compositor; XWAYLAND chooses the program's platform, POINTER and
    SCALE what the compositor gives."""

    XWAYLAND = False
    POINTER = False
    SCALE = 1

    def setUp(self):
        lacking = missing(self.XWAYLAND, self.POINTER)
        if lacking:
            self.skipTest(lacking + ": the program on Wayland cannot be tried")
        super().setUp()

    def desktop(self):
        desktop = XWaylandDesktop if self.XWAYLAND else NativeDesktop
        return desktop(self.workdir, pointer=self.POINTER, scale=self.SCALE)

    @contextlib.contextmanager
    def told(self):
        """A failure within tells what the desktop saw of the keyboard and the clipboard, and
        which control had the focus, and keeps the whole logs."""
        try:
            yield
        except AssertionError as e:
            focus = f"\nthe focused control: {self._bus.focus()!r}" if self._bus else ""
            raise AssertionError(f"{e}\n{self.x.story()}{focus}\n"
                                 f"the program's and mutter's logs are kept in {self.kept()}") \
                from None

    def kept(self):
        """The program's log (its WAYLAND_DEBUG lines among it) and mutter's, copied out of the
        case's own folder, which goes with it, into the folder the case runs in (ctest's: the
        build's tests/e2e)."""
        folder = os.path.join(os.getcwd(), "wayland-failures", self.id().split(".", 1)[-1])
        os.makedirs(folder, exist_ok=True)
        for name in ("program.log", "mutter.log"):
            if os.path.exists(os.path.join(self.workdir, name)):
                shutil.copy(os.path.join(self.workdir, name), folder)
        return folder

    def start(self, **kwargs):
        if "ASAN_OPTIONS" in os.environ:
            # The whole stack of what Qt's Wayland plug-ins keep to the end, which they unload
            # before the leaks are looked for: its frames in Qt's own library name it.
            kwargs["extra_env"] = {"ASAN_OPTIONS": os.environ["ASAN_OPTIONS"]
                                   + ":fast_unwind_on_malloc=0", **kwargs.get("extra_env", {})}
        program = super().start(**kwargs)
        self.x.watch(program)
        return program

