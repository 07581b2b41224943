# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""Runs the built program in an X server of its own and works it as a user does.

Every wait polls with a deadline: the tests run on slow, shared machines, so no wait
relies on a fixed sleep. Processes started here are ended when the test ends, pass or fail.
"""

import fcntl
import importlib.util
import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import tty
import unittest

DEADLINE = float(os.environ.get("LP_E2E_DEADLINE", "20"))
POLL = 0.05

MAIN_TITLE = "Lectura de Potenciales"
DIALOG_TITLE = "Atención"
PROGRAM = "lectura-potenciales"
HOST = "lectura-potenciales-board-host"
DRIVER = "libdqw32.so"


# Buttons, as window-relative pixels in their middle (the layout's twips / 15).
def _middle(left, top, width, height):
    return ((left + width // 2) // 15, (top + height // 2) // 15)


START = _middle(0, 4260, 1500, 1275)
COPIAR = _middle(1560, 4260, 1500, 555)
SALIR = _middle(1560, 4975, 1500, 555)
GANANCIA = _middle(4680, 4770, 1695, 315)
FILTRO = _middle(4680, 5130, 1695, 315)


def bin_dir():
    path = os.environ.get("LP_BIN_DIR")
    if not path:
        raise unittest.SkipTest("LP_BIN_DIR is not set: run these tests through ctest")
    return path


def program_path():
    return os.path.join(bin_dir(), PROGRAM)


def copy_program(place):
    """Copies the program and the board host it starts from its own folder into `place` (str
    or bytes); returns the copied program's path."""
    as_bytes = isinstance(place, bytes)
    for name in (HOST, PROGRAM):
        source = os.path.join(bin_dir(), name)
        shutil.copy2(os.fsencode(source) if as_bytes else source,
                     os.path.join(place, os.fsencode(name) if as_bytes else name))
    return os.path.join(place, os.fsencode(PROGRAM) if as_bytes else PROGRAM)


def wait_for(what, probe, deadline=DEADLINE):
    """Polls probe() until it returns something true, and returns that."""
    end = time.monotonic() + deadline
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"gave up after {deadline:g} s waiting for {what}")
        time.sleep(POLL)


def have_locale(name):
    """True when glibc has the locale, e.g. "es_ES.UTF-8" (listed as es_ES.utf8)."""
    wanted = name.lower().replace("utf-8", "utf8")
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout
    return wanted in (line.strip().lower() for line in listed.splitlines())


def _end(process, timeout=5):
    """Ends a process this module started, and any process group it leads."""
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except (ProcessLookupError, PermissionError):
        process.terminate()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            process.kill()
        process.wait()


def _spawn(args, log_path, **kwargs):
    """Popen with the output going to `log_path`, in a process group of its own."""
    with open(log_path, "wb") as log:
        return subprocess.Popen(args, stdout=kwargs.pop("stdout", subprocess.DEVNULL),
                                stderr=log, start_new_session=True, **kwargs)


def _read_line_from(fd, what, deadline=DEADLINE):
    """The first line written to a pipe, with a deadline."""
    end = time.monotonic() + deadline
    os.set_blocking(fd, False)
    data = b""
    while b"\n" not in data:
        try:
            chunk = os.read(fd, 256)
            if chunk == b"":
                raise AssertionError(f"{what} closed its pipe without writing a line")
            data += chunk
        except BlockingIOError:
            if time.monotonic() > end:
                raise AssertionError(f"gave up after {deadline:g} s waiting for {what}")
            time.sleep(POLL)
    return data.split(b"\n", 1)[0].decode().strip()


def generated_locale(name):
    """A directory for LOCPATH that holds the glibc locale "<name>.UTF-8" (name as "sv_SE"),
    made with localedef from the system's locale sources the first time it is asked for: no
    root, and nothing of the system's changed."""
    base = os.environ.get("LP_LOCALE_DIR")
    if not base:
        raise unittest.SkipTest("LP_LOCALE_DIR is not set: run these tests through ctest")
    if shutil.which("localedef") is None:
        raise unittest.SkipTest("localedef is not installed")
    if not os.path.exists(f"/usr/share/i18n/locales/{name}"):
        raise unittest.SkipTest(f"the locale source {name} is not installed (package locales)")
    os.makedirs(base, exist_ok=True)
    target = os.path.join(base, f"{name}.UTF-8")
    # Tests run in parallel: one makes the locale, the others wait for it.
    with open(os.path.join(base, f".{name}.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.isdir(target):
            scratch = tempfile.mkdtemp(prefix=f".{name}-", dir=base)
            made = os.path.join(scratch, f"{name}.UTF-8")
            done = subprocess.run(["localedef", "-i", name, "-f", "UTF-8", made],
                                  capture_output=True, text=True)
            if not os.path.exists(os.path.join(made, "LC_NUMERIC")):
                shutil.rmtree(scratch, ignore_errors=True)
                raise AssertionError(f"localedef {name} failed: {done.stderr}")
            # Whole or not at all, should a test be stopped half-way.
            os.rename(made, target)
            shutil.rmtree(scratch, ignore_errors=True)
    return base


class XServer:
    """An Xvfb of its own at 96 dpi, with no window manager."""

    def __init__(self, workdir):
        # A random display number, not the lowest free one: tests run in parallel, and the
        # lowest number is often the one a finishing test's server is still giving up, whose
        # socket a new server can then shadow or lose to it.
        numbers = random.Random().sample(range(100, 30000), 20)
        for attempt, number in enumerate(numbers):
            try:
                self._start(workdir, number)
                return
            except AssertionError:
                if attempt == len(numbers) - 1:
                    raise

    def _start(self, workdir, number):
        read_end, write_end = os.pipe()
        try:
            self.process = _spawn(
                ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0",
                 "1024x768x24", "-dpi", "96", "-nolisten", "tcp", "-noreset"],
                os.path.join(workdir, "xvfb.log"), pass_fds=(write_end,))
            os.close(write_end)
            write_end = None
            # -noreset: the server otherwise resets whenever its last client leaves (an xdotool
            # call, the accessibility bus launcher), and a client connecting meanwhile is
            # refused. The number is written once the server listens; one in use makes it
            # exit instead.
            self.display = ":" + _read_line_from(read_end, "Xvfb's display number")
        except BaseException:
            if write_end is not None:
                os.close(write_end)
            _end(getattr(self, "process", None))
            raise
        finally:
            os.close(read_end)

    def close(self):
        _end(self.process)

    def env(self):
        # The tools read and match window titles in UTF-8.
        return {"DISPLAY": self.display, "LC_ALL": "C.UTF-8", "PATH": os.environ["PATH"]}

    def session_env(self):
        """What a program needs to reach this desktop, a session bus's helpers included."""
        return {"DISPLAY": self.display}

    def program_env(self):
        """The program's part of that: the display, and Qt's platform for it."""
        return {**self.session_env(), "QT_QPA_PLATFORM": "xcb"}

    def tool(self, *args, timeout=10):
        """Runs xdotool, xclip or another X client; returns the CompletedProcess."""
        return subprocess.run(list(args), env=self.env(), capture_output=True, timeout=timeout)

    def mapped_windows(self):
        """The ids of the mapped top-level windows (Qt gives every one a WM_CLASS)."""
        found = self.tool("xdotool", "search", "--onlyvisible", "--class", ".")
        return [int(word) for word in found.stdout.decode().split()]

    def visible_windows(self):
        """{window id: WM_NAME} of the mapped windows."""
        names = {}
        for line in self.mapped_windows():
            named = self.tool("xdotool", "getwindowname", str(line))
            # A window that went away in the meantime answers BadWindow.
            if named.returncode == 0:
                names[line] = named.stdout.decode("utf-8", "replace").rstrip("\n")
        return names

    def window_named(self, title):
        """A mapped window whose WM_NAME is exactly `title`, or None."""
        for window, name in self.visible_windows().items():
            if name == title:
                return window
        return None

    def wait_window(self, title, deadline=DEADLINE):
        window = None

        def probe():
            nonlocal window
            window = self.window_named(title)
            return window

        try:
            wait_for(f'a window titled "{title}"', probe, deadline)
        except AssertionError as e:
            raise AssertionError(f"{e}; mapped windows: {self.visible_windows()}") from None
        return window

    def wait_gone(self, window):
        wait_for(f"window {window} to go away", lambda: window not in self.mapped_windows())

    def click(self, window, point):
        x, y = point
        done = self.tool("xdotool", "mousemove", "--window", str(window), str(x), str(y),
                         "click", "1")
        if done.returncode != 0:
            raise AssertionError(f"xdotool click failed: {done.stderr.decode()}")

    def key(self, window, key):
        """Gives `window` the keyboard focus and presses `key` (an X key name) there."""
        def focused():
            if self.tool("xdotool", "getwindowfocus").stdout.decode().strip() == str(window):
                return True
            # Refused while the window is not viewable yet: asked again on the next poll.
            self.tool("xdotool", "windowfocus", str(window))
            return False

        wait_for(f"window {window} to take the focus", focused)
        # Sent to the focus: a key sent to the window itself fails on its release once the
        # press has closed the window.
        done = self.tool("xdotool", "key", key)
        if done.returncode != 0:
            raise AssertionError(f"xdotool key failed: {done.stderr.decode()}")

    def clipboard(self, target="UTF8_STRING"):
        """The clipboard's text as bytes in the form `target`, or None while nobody owns the
        clipboard."""
        got = self.tool("xclip", "-o", "-selection", "clipboard", "-t", target)
        return got.stdout if got.returncode == 0 else None

    def close_box(self, window):
        """What a window manager sends when the title bar's close box is clicked."""
        from Xlib import X, display, protocol  # python3-xlib

        connection = display.Display(self.display)
        try:
            target = connection.create_resource_object("window", window)
            protocols = connection.intern_atom("WM_PROTOCOLS")
            delete = connection.intern_atom("WM_DELETE_WINDOW")
            event = protocol.event.ClientMessage(
                window=target, client_type=protocols,
                data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            target.send_event(event, event_mask=X.NoEventMask)
            connection.sync()
        finally:
            connection.close()


class AccessibilityBus:
    """A session bus with the accessibility bus behind it, through which Qt tells a
    screen reader every widget's text: the way the tests read what a message says."""

    TOOLS = ("dbus-daemon", "/usr/libexec/at-spi-bus-launcher")

    @classmethod
    def missing(cls):
        """What is lacking on this machine to read texts, or None."""
        for tool in cls.TOOLS:
            if shutil.which(tool) is None:
                return tool
        if importlib.util.find_spec("dbus") is None:
            return "python3-dbus"
        return None

    def __init__(self, xserver, workdir):
        self.processes = []
        env = {**xserver.session_env(), "HOME": workdir, "PATH": os.environ["PATH"],
               "XDG_RUNTIME_DIR": _private_dir(workdir, "a11y-runtime")}
        read_end, write_end = os.pipe()
        try:
            self.processes.append(_spawn(
                ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                 f"--print-address={write_end}"],
                os.path.join(workdir, "dbus.log"), pass_fds=(write_end,), env=env))
            os.close(write_end)
            write_end = None
            self.address = _read_line_from(read_end, "dbus-daemon's address")
            env["DBUS_SESSION_BUS_ADDRESS"] = self.address
            self.processes.append(_spawn(["/usr/libexec/at-spi-bus-launcher"],
                                         os.path.join(workdir, "at-spi.log"), env=env))
        except BaseException:
            if write_end is not None:
                os.close(write_end)
            self.close()
            raise
        finally:
            os.close(read_end)
        self._bus = None
        self.last_seen = None
        # Qt looks for the launcher once, when the program starts.
        try:
            wait_for("the accessibility bus launcher", self._launcher_ready)
            # The launcher starts the accessibility bus itself on the first request; have it
            # running before the program asks, or the program's start-up waits on it.
            wait_for("the accessibility bus", self._bus_ready)
        except BaseException:
            self.close()
            raise

    def _launcher_ready(self):
        import dbus

        session = dbus.bus.BusConnection(self.address)
        try:
            return session.name_has_owner("org.a11y.Bus")
        finally:
            session.close()

    def _bus_ready(self):
        import dbus

        try:
            self._connect()
            return True
        except dbus.DBusException:
            self._bus = None
            return False

    def close(self):
        if self._bus is not None:
            self._bus.close()
            self._bus = None
        for process in reversed(self.processes):
            _end(process)

    def program_env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}

    def _connect(self):
        import dbus

        if self._bus is None:
            session = dbus.bus.BusConnection(self.address)
            try:
                launcher = session.get_object("org.a11y.Bus", "/org/a11y/bus")
                address = dbus.Interface(launcher, "org.a11y.Bus").GetAddress(timeout=10)
            finally:
                session.close()
            self._bus = dbus.bus.BusConnection(str(address))
        return self._bus

    def tree(self):
        """Every application on the bus as nested (role, name, states, children) tuples."""
        import dbus

        bus = self._connect()

        def node(owner, path):
            obj = bus.get_object(owner, path, introspect=False)
            accessible = dbus.Interface(obj, "org.a11y.atspi.Accessible")
            name = dbus.Interface(obj, "org.freedesktop.DBus.Properties").Get(
                "org.a11y.atspi.Accessible", "Name", timeout=10)
            role = accessible.GetRoleName(timeout=10)
            states = accessible.GetState(timeout=10)
            children = [node(child_owner, child_path)
                        for child_owner, child_path in accessible.GetChildren(timeout=10)]
            return (str(role), str(name), [int(word) for word in states], children)

        apps = []
        for owner in bus.list_names():
            if not owner.startswith(":") or owner == bus.get_unique_name():
                continue
            try:
                apps.append(node(owner, "/org/a11y/atspi/accessible/root"))
            except dbus.DBusException:
                continue  # the buses' own helpers
        return apps

    def find(self, role=None, name=None):
        """The first node (depth first) of the given role and name, or None."""
        def search(nodes):
            for n in nodes:
                if (role is None or n[0] == role) and (name is None or n[1] == name):
                    return n
                inner = search(n[3])
                if inner is not None:
                    return inner
            return None

        try:
            self.last_seen = self.tree()
        except Exception as e:  # e.g. a window that went away while being walked
            self.last_seen = e
            return None
        return search(self.last_seen)

    def names(self, role):
        """The names of every node of `role`, walked now."""
        found = []

        def collect(nodes):
            for n in nodes:
                if n[0] == role:
                    found.append(n[1])
                collect(n[3])

        # The program itself; the registry's desktop holds it once more.
        collect([n for n in self.tree() if n[0] == "application"])
        return found

    def dialog_texts(self, title=DIALOG_TITLE):
        """The texts of the labels of the message titled `title`, once it is there."""
        def probe():
            box = self.find(name=title)
            if box is None:
                return None
            return [n[1] for n in box[3] if n[0] == "label" and n[1]] or None

        try:
            return wait_for(f'the texts of the message "{title}"', probe)
        except AssertionError as e:
            raise AssertionError(f"{e}; last seen: {self.last_seen!r}") from None

    # AT-SPI relation type: the targets are this node's labels.
    RELATION_LABELLED_BY = 2

    def labels(self, role):
        """{name: [the texts of its labels]} for every node of `role` in the program, walked
        now: how a screen reader names a control from the label beside it."""
        import dbus

        bus = self._connect()
        found = {}

        def accessible(owner, path):
            return dbus.Interface(bus.get_object(owner, path, introspect=False),
                                  "org.a11y.atspi.Accessible")

        def name(owner, path):
            return str(dbus.Interface(bus.get_object(owner, path, introspect=False),
                                      "org.freedesktop.DBus.Properties").Get(
                "org.a11y.atspi.Accessible", "Name", timeout=10))

        def walk(owner, path):
            node = accessible(owner, path)
            if str(node.GetRoleName(timeout=10)) == role:
                found[name(owner, path)] = [
                    name(*target) for kind, targets in node.GetRelationSet(timeout=10)
                    if kind == self.RELATION_LABELLED_BY for target in targets]
            for child in node.GetChildren(timeout=10):
                walk(*child)

        for owner in bus.list_names():
            if not owner.startswith(":") or owner == bus.get_unique_name():
                continue
            try:
                root = accessible(owner, "/org/a11y/atspi/accessible/root")
                if str(root.GetRoleName(timeout=10)) == "application":
                    walk(owner, "/org/a11y/atspi/accessible/root")
            except dbus.DBusException:
                continue  # the buses' own helpers
        return found

    # AT-SPI coordinate type: relative to the window.
    COORDS_WINDOW = 1

    def extents(self, role):
        """{name: (x, y, width, height)} of every node of `role` in the program, relative to its
        window, walked now."""
        import dbus

        bus = self._connect()
        found = {}

        def walk(owner, path):
            obj = bus.get_object(owner, path, introspect=False)
            node = dbus.Interface(obj, "org.a11y.atspi.Accessible")
            if str(node.GetRoleName(timeout=10)) == role:
                name = str(dbus.Interface(obj, "org.freedesktop.DBus.Properties").Get(
                    "org.a11y.atspi.Accessible", "Name", timeout=10))
                found[name] = tuple(int(v) for v in dbus.Interface(
                    obj, "org.a11y.atspi.Component").GetExtents(
                        dbus.UInt32(self.COORDS_WINDOW), timeout=10))
            for child in node.GetChildren(timeout=10):
                walk(*child)

        for owner in bus.list_names():
            if not owner.startswith(":") or owner == bus.get_unique_name():
                continue
            try:
                root = dbus.Interface(bus.get_object(owner, "/org/a11y/atspi/accessible/root",
                                                     introspect=False),
                                      "org.a11y.atspi.Accessible")
                if str(root.GetRoleName(timeout=10)) == "application":
                    walk(owner, "/org/a11y/atspi/accessible/root")
            except dbus.DBusException:
                continue  # the buses' own helpers
        return found

    # AT-SPI state bits: word 0, bit 8 is "enabled".
    STATE_ENABLED = 8

    def enabled(self, role, name):
        n = wait_for(f"the {role} {name!r}", lambda: self.find(role, name))
        return bool(n[2][0] & (1 << self.STATE_ENABLED))


class ScreenReader:
    """A window manager and Orca on the accessibility bus, Orca writing all it would say to its
    debug log: what a screen-reader user hears. Speech itself is off (no audio here); Orca logs
    each utterance all the same, as "SPEECH OUTPUT: '...'"."""

    TOOLS = ("orca", "openbox")
    READY = "ORCA: Starting registry"
    # "12:00:00.000000 - SPEECH OUTPUT: 'words' voice=system{...}": the voice is Orca's.
    SPOKEN = re.compile(
        r"^(\d\d):(\d\d):(\d\d\.\d+) - SPEECH OUTPUT: '(.*?)'(?: voice=\w+)? ?(?:\{.*\})?$")

    # Orca refuses to start beside another of the same user: test runs that share a machine
    # (two builds' ctest at once) take turns through this lock.
    LOCK = os.path.join(tempfile.gettempdir(), "lectura-potenciales-orca.lock")

    @classmethod
    def missing(cls):
        for tool in cls.TOOLS:
            if shutil.which(tool) is None:
                return tool
        return None

    def __init__(self, xserver, bus, workdir):
        self.processes = []
        self._master = None
        self._lock_file = open(self.LOCK, "a")

        def locked():
            try:
                fcntl.flock(self._lock_file, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return True
            except BlockingIOError:
                return False

        try:
            wait_for("the other tests' Orca to end", locked, 5 * DEADLINE)
        except BaseException:
            self._lock_file.close()
            raise
        self.log_path = os.path.join(workdir, "orca-debug.log")
        home = _private_dir(workdir, "orca-home")
        # Orca's own words in English, whatever the program's language; its settings in a home
        # of its own; the accessibility bus found in the runtime folder the bus was started with.
        env = {"DISPLAY": xserver.display, "HOME": home, "PATH": os.environ["PATH"],
               "XDG_RUNTIME_DIR": _private_dir(workdir, "a11y-runtime"),
               "DBUS_SESSION_BUS_ADDRESS": bus.address, "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
               "NO_AT_BRIDGE": "1"}
        # Orca writes its log through Python's buffer, which holds the last words back while
        # Orca is idle, unless the log is a terminal: then each line goes out as it is written.
        # The other end stays open here as well, so that the terminal lives until Orca opens it.
        self._master, self._slave = os.openpty()
        tty.setraw(self._slave)
        self._text = bytearray()
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._collect, daemon=True)
        self._reader.start()
        try:
            self.processes.append(_spawn(["openbox", "--sm-disable"],
                                         os.path.join(workdir, "openbox.log"), env=env))
            self.processes.append(_spawn(
                ["orca", "--debug-file", os.ttyname(self._slave), "--disable", "speech",
                 "--disable", "braille"], os.path.join(workdir, "orca.log"), env=env))
            orca = self.processes[-1]

            def listening():
                if orca.poll() is not None:
                    with open(os.path.join(workdir, "orca.log"), errors="replace") as f:
                        # One Orca for each user: a second one ends at once.
                        raise AssertionError(f"Orca ended with status {orca.returncode}: "
                                             f"{f.read()}")
                return self.READY in self._log()

            # Orca takes a few seconds to start on a loaded machine.
            wait_for("Orca to listen", listening, 3 * DEADLINE)
        except BaseException:
            self.close()
            raise

    def _collect(self):
        with open(self.log_path, "wb") as copy:
            while True:
                try:
                    chunk = os.read(self._master, 65536)
                except OSError:  # the terminal's other end has closed
                    return
                if not chunk:
                    return
                copy.write(chunk)
                with self._lock:
                    self._text += chunk

    def close(self):
        for process in reversed(self.processes):
            _end(process)
        self.processes = []
        if self._master is not None:
            # With Orca gone, shutting this end too ends the reader's read.
            os.close(self._slave)
            self._reader.join(5)
            os.close(self._master)
            self._master = None
        if not self._lock_file.closed:
            self._lock_file.close()  # and with it the lock

    def _log(self):
        with self._lock:
            return self._text.decode("utf-8", "replace")

    def spoken(self):
        """Everything Orca said so far, as (seconds since midnight, words), in order."""
        said = []
        for line in self._log().splitlines():
            match = self.SPOKEN.match(line)
            if match:
                h, m, sec, words = match.groups()
                said.append((int(h) * 3600 + int(m) * 60 + float(sec), words.strip()))
        return said

    def mark(self):
        """A place in what was said: wait_said looks only after it."""
        return len(self.spoken())

    def wait_said(self, pattern, since=0, deadline=DEADLINE):
        """The first utterance after `since` that matches `pattern` (a regular expression, a
        full stop at the end of the words allowed), with its time."""
        wanted = re.compile(pattern + r"\.?")

        def probe():
            for at, words in self.spoken()[since:]:
                if wanted.fullmatch(words):
                    return (at, words)
            return None

        try:
            return wait_for(f"Orca to say {pattern!r}", probe, deadline)
        except AssertionError as e:
            heard = [words for _, words in self.spoken()[since:]]
            raise AssertionError(f"{e}; it said: {heard}") from None


def _private_dir(parent, name):
    path = os.path.join(parent, name)
    os.makedirs(path, mode=0o700, exist_ok=True)
    os.chmod(path, 0o700)
    return path


def _leak_options(workdir):
    """LSAN_OPTIONS with this directory's suppressions added to those already given."""
    options = [o for o in os.environ.get("LSAN_OPTIONS", "").split(":") if o]
    given = [o for o in options if o.startswith("suppressions=")]
    merged = os.path.join(workdir, "lsan.supp")
    with open(merged, "w") as out:
        for option in given:
            with open(option.split("=", 1)[1]) as f:
                out.write(f.read() + "\n")
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")) as f:
            out.write(f.read())
    return ":".join([o for o in options if o not in given] + [f"suppressions={merged}"])


class Program:
    """The program under test, with the simulated board's trace in a file of the test."""

    # How long a message or the readings the tests wait for may take to come.
    wait = DEADLINE

    def __init__(self, xserver, workdir, executable=None, cwd=None, board=None, locale="C.UTF-8",
                 extra_env=None):
        self.x = xserver
        self.trace_path = os.path.join(workdir, "trace.tsv")
        env = {
            "LANG": locale,
            "LC_ALL": locale,
            "HOME": workdir,
            "XDG_RUNTIME_DIR": _private_dir(workdir, "runtime"),
            "DQSIM_TRACE": self.trace_path,
            # Where the program finds the tool that keeps a copied run after its end (xclip).
            "PATH": os.environ["PATH"],
            **xserver.program_env(),
        }
        # A sanitizer build keeps its settings.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        env["LSAN_OPTIONS"] = _leak_options(workdir)
        env.update(board or {})
        env.update(extra_env or {})
        self._launch([executable or program_path()], workdir, cwd, env)

    def _launch(self, args, workdir, cwd, env):
        """Starts `args` in `cwd` (the working directory by default), its output going to the
        working directory's program.log."""
        self.log_path = os.path.join(workdir, "program.log")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                args, cwd=cwd or workdir, env=env, stdin=subprocess.DEVNULL, stdout=log,
                stderr=subprocess.STDOUT, start_new_session=True)
        self._window = None

    def close(self):
        _end(self.process)

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    # --- the window and its controls

    def window(self):
        if self._window is None:
            try:
                # Start-up may wait out a D-Bus timeout (25 s) on a loaded machine before
                # the window appears; that is slow, not wrong.
                self._window = self.x.wait_window(MAIN_TITLE, 3 * DEADLINE)
            except AssertionError as e:
                raise AssertionError(f"{e}\nprogram output:\n{self.log()}") from None
        return self._window

    def click(self, point):
        self.x.click(self.window(), point)

    def wait_dialog(self):
        """The message titled "Atención", once it is mapped."""
        return self.x.wait_window(DIALOG_TITLE, self.wait)

    def answer(self, key):
        """Answers the message with `key` ("Return" for its default button, "n" for No)
        and waits until it has gone."""
        dialog = self.wait_dialog()
        self.x.key(dialog, key)
        self.x.wait_gone(dialog)

    def close_box(self):
        self.x.close_box(self.window())

    def record(self, at_least):
        """Start, at least `at_least` readings in the trace, Stop."""
        self.click(START)
        self.wait_readings(at_least)
        self.click(START)

    def wait_clipboard(self, target="UTF8_STRING"):
        return wait_for("the clipboard to hold text", lambda: self.x.clipboard(target))

    def wait_exit(self):
        def probe():
            return self.process.poll() is not None

        try:
            wait_for("the program to end", probe)
        except AssertionError as e:
            raise AssertionError(f"{e}; program output:\n{self.log()}") from None
        return self.process.returncode

    def alive(self):
        return self.process.poll() is None

    # --- the simulated board's trace

    def trace(self, entry_point=None):
        """The trace's complete lines, as lists of fields, optionally of one entry point."""
        try:
            with open(self.trace_path, "rb") as f:
                text = f.read().decode()
        except FileNotFoundError:
            return []
        lines = text.split("\n")[:-1]  # a line still being written is not complete
        rows = [line.split("\t") for line in lines]
        return [r for r in rows if entry_point is None or r[1] == entry_point]

    def readings(self):
        """The dqVIn calls as (volts, status)."""
        return [(row[5], int(row[-1])) for row in self.trace("dqVIn")]

    def wait_readings(self, count):
        wait_for(f"{count} dqVIn calls in the trace",
                 lambda: len(self.trace("dqVIn")) >= count, self.wait)


class EndToEndCase(unittest.TestCase):
    """A test with its own X server and working directory."""

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="lp-e2e-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)
        self.x = self.desktop()
        self.addCleanup(self.x.close)
        self._bus = None

    def desktop(self):
        """The desktop the program runs on, with the tools that work it (tests/e2e/wayland.py
        has another)."""
        return XServer(self.workdir)

    def start(self, **kwargs):
        if self._bus is not None:
            kwargs["extra_env"] = {**self._bus.program_env(), **kwargs.get("extra_env", {})}
        program = Program(self.x, self.workdir, **kwargs)
        self._started = True
        self.addCleanup(program.close)
        return program

    def assertExits(self, program, status):
        self.assertEqual(program.wait_exit(), status, f"program output:\n{program.log()}")

    def accessibility(self):
        missing = AccessibilityBus.missing()
        if missing:
            self.skipTest(f"{missing} is not installed: the message's text cannot be read")
        # Before the program starts, whose cleanup then runs first.
        self.assertFalse(hasattr(self, "_started"), "accessibility() comes before start()")
        self._bus = AccessibilityBus(self.x, self.workdir)
        self.addCleanup(self._bus.close)
        return self._bus

    def screen_reader(self):
        """Orca under a window manager, listening before the program starts."""
        missing = ScreenReader.missing()
        if missing:
            self.skipTest(f"{missing} is not installed: nothing can say what Orca hears")
        bus = self._bus or self.accessibility()
        reader = ScreenReader(self.x, bus, self.workdir)
        self.addCleanup(reader.close)
        return reader

    def subdir(self, name):
        path = os.path.join(self.workdir, name)
        os.makedirs(path)
        return path


class ComediCase(EndToEndCase):
    """The program beside the Comedi driver, over the real comedilib and the stand-in for
    Comedi's kernel side (tests/comedi-kernel), preloaded into the program."""

    def setUp(self):
        super().setUp()
        self.executable = os.environ.get("LP_COMEDI_PROGRAM")
        if not self.executable or not os.path.exists(self.executable):
            self.skipTest("the Comedi driver is not built (comedilib missing)")
        self.preload = os.environ.get("LP_COMEDI_KERNEL_PRELOAD")
        if not self.preload:
            self.skipTest("LP_COMEDI_KERNEL_PRELOAD does not name the stand-in for Comedi's kernel")

    def start_comedi(self, **kernel):
        """The Comedi program over a board the COMEDI_KERNEL_* settings in `kernel` model."""
        return self.start(executable=self.executable,
                          extra_env={"LD_PRELOAD": self.preload, **kernel})
