#!/usr/bin/python3
# Walks the real window's accessibility tree over AT-SPI, as a screen reader
# reads it, state by state (run by tests/a11y/window.test.sh, which starts
# the program logged in against the stand-in). Exits 1 with the failures.
import datetime
import json
import sys
import time
import urllib.request

import pyatspi
from gi.repository import GLib

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def nodes(root):
    """Every node under root, root first."""
    out, todo = [], [root]
    while todo:
        node = todo.pop()
        out.append(node)
        todo.extend(reversed([c for c in node if c is not None]))
    return out


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return ''


def attributes(node):
    return dict(a.split(':', 1) for a in node.getAttributes() if ':' in a)


def wait_for(what, find, seconds=30):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            found = find()
        except GLib.GError:  # a node went away while being read: read again
            found = None
        if found:
            return found
        time.sleep(0.2)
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


def by(root, role, name=None):
    return [n for n in nodes(root) if n.getRoleName() == role and (name is None or n.name == name)]


def press(node):
    action = node.queryAction()
    action.doAction(0)


INTERACTIVE = {'push button', 'toggle button', 'page tab', 'check box', 'radio button', 'entry', 'link',
               'combo box', 'spin button', 'slider'}


def check_named(root, state):
    for n in nodes(root):
        if n.getRoleName() in INTERACTIVE and not n.name.strip():
            failures.append('%s: an unnamed %s' % (state, n.getRoleName()))


doc = wait_for('the page', lambda: document() and by(document(), 'progress bar') and document(), 60)
if doc is None:
    print('\n'.join(failures))
    sys.exit(1)

# "Oggi": the tab list with one selected tab, the figures and the bars.
lists = by(doc, 'page tab list', 'Sezioni')
check(len(lists) == 1, 'Oggi: one tab list "Sezioni"')
if lists:
    tabs = by(lists[0], 'page tab')
    check([t.name for t in tabs] == ['Oggi', 'Andamento', 'Impostazioni', 'Profilo'], 'Oggi: the four tabs')
    selected = [t.name for t in tabs if t.getState().contains(pyatspi.STATE_SELECTED)]
    check(selected == ['Oggi'], 'Oggi: one selected tab, "Oggi" (got %s)' % selected)
texts = [text_of(n) for n in nodes(doc)]
bars = {b.name: b.queryValue().currentValue for b in by(doc, 'progress bar')}
check(sorted(bars) == ['Blocco esecutivo', 'Focus', 'Stress'], 'Oggi: three named bars (got %s)' % sorted(bars))
for name in ('Focus', 'Stress', 'Blocco esecutivo'):
    if name in bars:
        figure = '%d%%' % bars[name]
        check(figure in texts, 'Oggi: the figure %s of %s among the texts' % (figure, name))
for expected in ('Sto monitorando', 'v1.'):
    check(any(t.startswith(expected) for t in texts), 'Oggi: a text beginning "%s"' % expected)
# The card's band line sits in a polite live region; the figures do not.
live = [n for n in nodes(doc) if 'polite' in (attributes(n).get('live'), attributes(n).get('container-live'))]
check(any(text_of(n).startswith('Sto monitorando') for n in live), 'Oggi: the band line in a polite live region')
check(not any(n.getRoleName() == 'progress bar' for n in live), 'Oggi: the bars outside any live region')
check_named(doc, 'Oggi')

# Each modal, opened through an AT-SPI action: a dialog with its name, its
# heading (or, without one, its text), its controls and its close button.
MODALS = [
    # opener, the dialog's name, the heading or text it holds
    ('Mostra log segnali', 'Log segnali', ('heading', 'Log segnali')),
    ('Mi serve una mano ora', 'Mi serve una mano ora', ('text', 'Ci sono. Cosa ti serve adesso?')),
]
for opener, name, (kind, content) in MODALS:
    buttons = by(doc, 'push button', opener)
    check(len(buttons) == 1, 'a button "%s"' % opener)
    if not buttons:
        continue
    press(buttons[0])
    dialog = wait_for('the dialog of "%s"' % opener, lambda: (by(document(), 'dialog') or [None])[0], 15)
    if dialog is None:
        continue
    inside = nodes(dialog)
    roles = [n.getRoleName() for n in inside]
    shown = ', '.join('%s %r' % (n.getRoleName(), n.name or text_of(n)[:40]) for n in inside)
    check(dialog.name == name, '%s: the dialog named "%s" (got "%s")' % (opener, name, dialog.name))
    if kind == 'heading':
        check(any(n.getRoleName() == 'heading' and n.name == content for n in inside),
              '%s: the heading "%s" inside the dialog (it holds: %s)' % (opener, content, shown))
    else:
        check(any(text_of(n).strip() == content for n in inside),
              '%s: the text "%s" inside the dialog (it holds: %s)' % (opener, content, shown))
    check(sum(r in INTERACTIVE for r in roles) >= 2, '%s: controls inside the dialog (it holds: %s)' % (opener, shown))
    closes = [n for n in inside if n.getRoleName() == 'push button' and n.name == 'Chiudi']
    check(bool(closes), '%s: its close button "Chiudi" inside the dialog' % opener)
    check_named(document(), 'the dialog of "%s"' % opener)
    press(closes[0] if closes else by(document(), 'push button', 'Chiudi')[0])
    wait_for('the dialog of "%s" to close' % opener, lambda: not by(document(), 'dialog'), 15)

# A change of band is read out: a second device's sample, full of stress,
# moves the band, and the card's new band line shows in the polite live
# region at its next band reading (every 60 s).
STANDIN = 'http://127.0.0.1:54321'


def post(path, body, token=None):
    headers = {'Content-Type': 'application/json'}
    if token:
        headers['Authorization'] = 'Bearer ' + token
    request = urllib.request.Request(STANDIN + path, json.dumps(body).encode(), headers)
    with urllib.request.urlopen(request) as reply:
        return json.loads(reply.read() or b'null')


def live_band():
    found = [text_of(n) for n in nodes(document()) if text_of(n).startswith('Sto monitorando') and
             'polite' in (attributes(n).get('live'), attributes(n).get('container-live'))]
    return found[0] if found else None


before = live_band()
session = post('/auth/v1/token?grant_type=password', {'email': 'demo@pemo.local', 'password': 'pemo-demo'})
post('/functions/v1/state', {
    'focus_index': 0.0, 'stress_index': 1.0, 'exec_paralysis_index': 1.0,
    'captured_at': datetime.datetime.now(datetime.timezone.utc).isoformat(),
    'device_id': 'a11y-test-second-device', 'source_type': 'desktop-heuristic', 'app_version': 'test',
    'context_adjusted': False, 'signals': {}}, session['access_token'])
after = wait_for('a new band in the live region (was %s)' % before,
                 lambda: live_band() not in (None, before) and live_band(), 90)

# "Impostazioni": the rows' titles are headings.
press(by(doc, 'page tab', 'Impostazioni')[0])
settings = wait_for('Impostazioni', lambda: by(document(), 'heading', 'Impostazioni') and document(), 15)
if settings:
    wait_for('the rows of Impostazioni', lambda: by(document(), 'heading', 'Notifiche'), 15)
    for title in ('Uso del computer', 'Notifiche', "Avvio automatico all'accensione"):
        check(bool(by(document(), 'heading', title)), 'Impostazioni: the heading "%s"' % title)
    check_named(document(), 'Impostazioni')

if failures:
    print('\n'.join('a11y: FAILED: ' + f for f in failures))
    sys.exit(1)
print('a11y: the window reads as expected')
