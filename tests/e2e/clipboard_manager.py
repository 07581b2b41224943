# SPDX-License-Identifier: GPL-3.0-or-later WITH LicenseRef-dqw32-exception
"""A clipboard manager as a desktop runs one, in a thread of the test: it owns the
CLIPBOARD_MANAGER selection; asked by the clipboard's owner to save its targets (SAVE_TARGETS,
as a program does at its end), it takes the clipboard's text, takes the clipboard over and
serves that text from then on."""

import select
import threading

from Xlib import X, Xatom, display  # python3-xlib
from Xlib.protocol import event


class ClipboardManager:
    def __init__(self, display_name):
        self._d = display.Display(display_name)
        atom = self._d.intern_atom
        self._manager = atom("CLIPBOARD_MANAGER")
        self._save = atom("SAVE_TARGETS")
        self._clipboard = atom("CLIPBOARD")
        self._targets = atom("TARGETS")
        self._utf8 = atom("UTF8_STRING")
        self._null = atom("NULL")
        self._fetched = atom("LP_FETCHED")
        self.window = self._d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        self.window.set_selection_owner(self._manager, X.CurrentTime)
        self._d.sync()
        self.saves = 0  # SAVE_TARGETS requests answered
        self.saved = None  # the text taken over
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def close(self):
        self._stop.set()
        self._thread.join(5)
        self._d.close()

    def owns_clipboard(self):
        """True when the clipboard is the manager's own."""
        return self._d.get_selection_owner(self._clipboard) == self.window

    def _serve(self):
        while not self._stop.is_set():
            if not self._d.pending_events():
                select.select([self._d.fileno()], [], [], 0.1)
                if not self._d.pending_events():
                    continue
            e = self._d.next_event()
            if e.type == X.SelectionRequest:
                self._answer(e)

    def _next(self, event_type):
        while True:
            e = self._d.next_event()
            if e.type == event_type:
                return e
            if e.type == X.SelectionRequest:
                self._answer(e)

    def _answer(self, request):
        prop = request.property or request.target
        ok = True
        if request.selection == self._manager and request.target == self._save:
            ok = self._take_over(request.time)
            if ok:
                request.requestor.change_property(prop, self._null, 32, [])
        elif request.selection == self._clipboard and self.saved is not None:
            if request.target == self._targets:
                request.requestor.change_property(
                    prop, Xatom.ATOM, 32, [self._targets, self._utf8, Xatom.STRING])
            elif request.target in (self._utf8, Xatom.STRING):
                request.requestor.change_property(prop, request.target, 8, self.saved)
            else:
                ok = False
        else:
            ok = False
        reply = event.SelectionNotify(
            time=request.time, requestor=request.requestor, selection=request.selection,
            target=request.target, property=prop if ok else X.NONE)
        request.requestor.send_event(reply)
        self._d.flush()

    def _take_over(self, time):
        owner = self._d.get_selection_owner(self._clipboard)
        if owner == X.NONE:
            return False
        self.window.convert_selection(self._clipboard, self._utf8, self._fetched, time)
        self._d.flush()
        notify = self._next(X.SelectionNotify)
        if notify.property == X.NONE:
            return False
        got = self.window.get_full_property(self._fetched, X.AnyPropertyType)
        self.saved = bytes(got.value) if got is not None else b""
        self.window.set_selection_owner(self._clipboard, time)
        self._d.flush()
        self.saves += 1
        return True
