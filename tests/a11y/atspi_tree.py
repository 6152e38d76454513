"""What the AT-SPI tests share: walking the tree and waiting on it."""
import time

import pyatspi
from gi.repository import GLib


def nodes(root):
    """Every node under root, root first."""
    out, todo = [], [root]
    while todo:
        node = todo.pop()
        out.append(node)
        todo.extend(reversed([c for c in node if c is not None]))
    return out


def pump(seconds):
    """Waits, delivering the AT-SPI events that arrive meanwhile."""
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.05)


def wait_for(what, find, failures, seconds=30, fail=True):
    """find()'s first true answer; none after `seconds`, which then adds
    'never came: WHAT' to failures (unless fail is false). The limit only
    ends a hung wait; no outcome depends on it."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            found = find()
        except GLib.GError:  # a node went away while being read: read again
            found = None
        if found:
            return found
        pump(0.2)
    if fail:
        failures.append('never came: ' + what)
    return None


def app():
    # GTK names the application after its program name, "Pemo".
    for a in pyatspi.Registry.getDesktop(0):
        if a is not None and a.name == 'Pemo':
            return a
    return None


def document():
    a = app()
    if a is None:
        return None
    docs = [n for n in nodes(a) if n.getRoleName() == 'document web']
    return docs[0] if docs else None
