#!/usr/bin/python3
# Walks the real window's accessibility tree over AT-SPI, as a screen reader
# reads it, state by state (run by tests/a11y/window.test.sh, which starts
# the program logged in against the stand-in). Exits 1 with the failures.
import datetime
import json
import os
import re
import sys

import pyatspi
from gi.repository import GLib

from atspi_tree import document, nodes, pump
from atspi_tree import wait_for as wait_on
from page_dom import Page, page_path
from standin import post

failures = []


def wait_for(what, find, seconds=30, fail=True):
    return wait_on(what, find, failures, seconds, fail)


def check(ok, what):
    if not ok:
        failures.append(what)




def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return ''


def attributes(node):
    return dict(a.split(':', 1) for a in node.getAttributes() if ':' in a)










def by(root, role, name=None):
    return [n for n in nodes(root) if n.getRoleName() == role and (name is None or n.name == name)]


def press(node):
    action = node.queryAction()
    action.doAction(0)


KEYS = {'Tab': 0xff09, 'Left': 0xff51, 'Right': 0xff53, 'Home': 0xff50, 'End': 0xff57}
SHIFT = 1  # the X modifier mask of Shift


def key(name, shift=False):
    """A real key press, through the X server, to the focused window."""
    if shift:
        pyatspi.Registry.generateKeyboardEvent(SHIFT, None, pyatspi.KEY_LOCKMODIFIERS)
    pyatspi.Registry.generateKeyboardEvent(KEYS[name], None, pyatspi.KEY_SYM)
    if shift:
        pyatspi.Registry.generateKeyboardEvent(SHIFT, None, pyatspi.KEY_UNLOCKMODIFIERS)
    pump(0.3)


def focused():
    """The focused node of the page, other than the document itself."""
    found = [n for n in nodes(document()) if n.getRoleName() != 'document web' and
             n.getState().contains(pyatspi.STATE_FOCUSED)]
    return found[-1] if found else None


def within(node, root):
    while node is not None:
        if node == root:
            return True
        node = node.parent
    return False


# What the page shows, read from its DOM through WebKit's inspector: the text
# of each run of text nodes that is drawn, within the open dialog when there
# is one. A button named by aria-label shows that name in place of its
# content; a drawing with role "img" is read by its label; text hidden from
# assistive technology on purpose (aria-hidden) is left out.
SHOWN_TEXTS = r"""(() => {
  const root = document.querySelector('[role="dialog"]') || document.body;
  const out = [];
  const drawn = (el) => (el.checkVisibility ? el.checkVisibility({ visibilityProperty: true })
                                            : el.getClientRects().length > 0);
  const named = 'button[aria-label], [role="button"][aria-label]';
  const skip = '[aria-hidden="true"], [role="img"], option, script, style, ' + named;
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.previousSibling && n.previousSibling.nodeType === Node.TEXT_NODE) continue;
    let text = '';
    for (let m = n; m && m.nodeType === Node.TEXT_NODE; m = m.nextSibling) text += m.data;
    text = text.replace(/\s+/g, ' ').trim();
    const el = n.parentElement;
    if (text && el && !el.closest(skip) && drawn(el)) out.push(text);
  }
  for (const el of root.querySelectorAll(named)) {
    if (!el.closest('[aria-hidden="true"]') && drawn(el)) out.push(el.getAttribute('aria-label').trim());
  }
  for (const el of root.querySelectorAll('select')) {
    if (drawn(el) && el.selectedOptions[0]) out.push(el.selectedOptions[0].text.trim());
  }
  return out;
})()"""


INTERACTIVE = {'push button', 'toggle button', 'page tab', 'check box', 'radio button', 'entry', 'link',
               'combo box', 'spin button', 'slider'}


def check_named(root, state):
    for n in nodes(root):
        if n.getRoleName() in INTERACTIVE and not n.name.strip():
            failures.append('%s: an unnamed %s' % (state, n.getRoleName()))


doc = wait_for('the page', lambda: document() and by(document(), 'level bar') and document(), 60)
if doc is None:
    print('\n'.join(failures))
    sys.exit(1)

host, port = os.environ['WEBKIT_INSPECTOR_HTTP_SERVER'].split(':')
path = wait_for('the page in the inspector', lambda: page_path(host, int(port)), 60)
if path is None:
    print('\n'.join(failures))
    sys.exit(1)
page = Page(host, int(port), path)


def normal(text):
    return re.sub(r'\s+', ' ', text.replace('\ufffc', ' ')).strip()


def tree_texts(root):
    """Every text and name of the tree under root, one a line."""
    lines = []
    for n in nodes(root):
        lines.extend(t for t in (normal(n.name or ''), normal(text_of(n))) if t)
    return '\n'.join(lines)


def count(text, where):
    """How often text occurs in where, as whole words: "7%" is not in "27%"."""
    left = r'(?<!\w)' if text[0].isalnum() else ''
    right = r'(?!\w)' if text[-1].isalnum() else ''
    return len(re.findall(left + re.escape(text) + right, where))


def missing_texts(shown, tree):
    """The texts shown that the tree holds fewer times than the page shows
    them, so a label missing in one place is not hidden by its twin elsewhere."""
    page_text = '\n'.join(shown)
    return [t for t in dict.fromkeys(shown) if count(t, tree) < count(t, page_text)]


def compare_texts(state):
    """Each text the page shows in this state is in the tree, inside the open
    dialog when there is one. The 5-second figures may change while the tree
    is read, so a text missing is read again (a few times) before it counts."""
    for attempt in range(6):
        before = page.evaluate(SHOWN_TEXTS)
        dialogs = by(document(), 'dialog')
        tree = tree_texts(dialogs[0] if dialogs else document())
        after = page.evaluate(SHOWN_TEXTS)
        shown = [t for t in before if t in after]
        missing = missing_texts(shown, tree)
        if not missing and len(shown) == len(before):
            break
        pump(1)
    where = 'inside the dialog' if dialogs else 'in the document'
    print('a11y: %s: %d texts shown, %s' % (
        state, len(shown), 'missing from the tree %s: %s' % (where, missing) if missing else 'all in the tree ' + where))
    check(not missing, '%s: texts shown but not in the tree %s: %s' % (state, where, missing))
    check(len(shown) > 0, '%s: some text shown' % state)

# "Oggi": the tab list with one selected tab, the figures and their meters
# (level bars: measurements, whose updates a screen reader does not read out
# as it would a progress bar's).
lists = by(doc, 'page tab list', 'Sezioni')
check(len(lists) == 1, 'Oggi: one tab list "Sezioni"')
if lists:
    tabs = by(lists[0], 'page tab')
    check([t.name for t in tabs] == ['Oggi', 'Andamento', 'Impostazioni', 'Profilo'], 'Oggi: the four tabs')
    selected = [t.name for t in tabs if t.getState().contains(pyatspi.STATE_SELECTED)]
    check(selected == ['Oggi'], 'Oggi: one selected tab, "Oggi" (got %s)' % selected)
texts = [text_of(n) for n in nodes(doc)]
check(not by(doc, 'progress bar'), 'Oggi: no progress bars')
bars = {b.name: b.queryValue().currentValue for b in by(doc, 'level bar')}
check(sorted(bars) == ['Blocco esecutivo', 'Focus', 'Stress'], 'Oggi: three named meters (got %s)' % sorted(bars))
for name in ('Focus', 'Stress', 'Blocco esecutivo'):
    if name in bars:
        figure = '%d%%' % bars[name]
        check(figure in texts, 'Oggi: the figure %s of %s among the texts' % (figure, name))
# Each meter's value is read as the screen writes it.
for b in by(doc, 'level bar'):
    valuetext = attributes(b).get('valuetext')
    check(valuetext == '%d%%' % b.queryValue().currentValue,
          'Oggi: the bar %s has the value text "%d%%" (got %r)' % (b.name, b.queryValue().currentValue, valuetext))
for expected in ('Sto monitorando', 'v1.'):
    check(any(t.startswith(expected) for t in texts), 'Oggi: a text beginning "%s"' % expected)
# The card's band line sits in a polite live region; the figures do not.
live = [n for n in nodes(doc) if 'polite' in (attributes(n).get('live'), attributes(n).get('container-live'))]
check(any(text_of(n).startswith('Sto monitorando') for n in live), 'Oggi: the band line in a polite live region')
check(not any(n.getRoleName() == 'level bar' for n in live), 'Oggi: the meters outside any live region')
check_named(doc, 'Oggi')
compare_texts('Oggi')

# The tab list by keys: one Tab stop; Left and Right move (around the ends),
# Home and End go to the ends, and the tab that takes focus is selected and
# controls its panel, which the tab names.
TAB_NAMES = ['Oggi', 'Andamento', 'Impostazioni', 'Profilo']


def tab_state():
    tabs = by(document(), 'page tab')
    focus = [t.name for t in tabs if t.getState().contains(pyatspi.STATE_FOCUSED)]
    selected = [t.name for t in tabs if t.getState().contains(pyatspi.STATE_SELECTED)]
    return focus, selected


def controlled(tab):
    for r in tab.getRelationSet():
        if r.getRelationType() == pyatspi.RELATION_CONTROLLER_FOR:
            return [r.getTarget(i) for i in range(r.getNTargets())]
    return []


by(doc, 'page tab', 'Oggi')[0].queryComponent().grabFocus()
wait_for('focus on the tab "Oggi"', lambda: tab_state()[0] == ['Oggi'], 15)
for name, expected in (('Right', 'Andamento'), ('Left', 'Oggi'), ('Left', 'Profilo'), ('Right', 'Oggi'),
                       ('End', 'Profilo'), ('Home', 'Oggi')):
    key(name)
    state = wait_for('the key %s to focus and select "%s"' % (name, expected),
                     lambda: tab_state() == ([expected], [expected]), 15)
    if state:
        tab = by(document(), 'page tab', expected)[0]
        panels = controlled(tab)
        # A region, not a tab panel: WebKitGTK hands a tab panel on as a
        # scroll pane, past which Orca 43 no longer finds the document.
        check(len(panels) == 1 and attributes(panels[0]).get('xml-roles') == 'region' and
              panels[0].name == expected,
              'the tab "%s" controls a region named "%s" (got %s)' % (
                  expected, expected, [(p.getRoleName(), p.name) for p in panels]))
# One Tab stop: Tab leaves the list, Shift+Tab comes back to the selected tab.
key('Tab')
wait_for('Tab to leave the tab list', lambda: focused() is not None and focused().getRoleName() != 'page tab', 15)
key('Tab', shift=True)
wait_for('Shift+Tab to come back to the selected tab', lambda: tab_state()[0] == ['Oggi'], 15)

# Each modal, opened through an AT-SPI action: a dialog with its name, its
# heading (or, without one, its text), its controls and its close button.
MODALS = [
    # opener, the dialog's name, the heading or text it holds, its description, its Tab stops in order
    ('Mostra log segnali', 'Log segnali', ('heading', 'Log segnali'), '', None),
    ('Mi serve una mano ora', 'Mi serve una mano ora', ('text', 'Ci sono. Cosa ti serve adesso?'),
     'Ci sono. Cosa ti serve adesso?', ['1 minuto di respiro', 'Segna solo il momento', 'Chiudi']),
]
LOADING = "!document.querySelector('[role=\"dialog\"]').innerText.includes('Lettura in corso...')"
for opener, name, (kind, content), description, stops in MODALS:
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
    check(dialog.description == description,
          '%s: the dialog described as "%s" (got "%s")' % (opener, description, dialog.description))
    # What lies behind the modal is out of the tree: nothing of it is read.
    behind = [n for n in nodes(document()) if n.getRoleName() in ('level bar', 'page tab') and not within(n, dialog)]
    check(not behind, '%s: nothing behind the dialog in the tree (got %s)' % (
        opener, [(n.getRoleName(), n.name) for n in behind]))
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
    wait_for('the dialog of "%s" loaded' % opener, lambda: page.evaluate(LOADING), 30)
    compare_texts('the dialog "%s"' % name)
    if stops:
        # Tab and Shift+Tab stay inside the dialog: the backdrop beside it,
        # a close button of its own, is never reached from inside.
        backdrop = [n for n in by(document(), 'push button', 'Chiudi') if not within(n, dialog)]
        check(len(backdrop) == 1 and backdrop[0].getState().contains(pyatspi.STATE_FOCUSABLE),
              '%s: the backdrop is still a focusable button "Chiudi"' % opener)
        wait_for('focus on "%s"' % stops[0], lambda: focused() is not None and focused().name == stops[0], 15)
        def where(node):
            return node.name if within(node, dialog) else 'outside the dialog: ' + node.name

        seen = [stops[0]]
        for _ in range(len(stops) + 1):
            key('Tab')
            now = wait_for('focus to move on Tab in "%s"' % name,
                           lambda: focused() is not None and where(focused()) != seen[-1] and focused(), 15)
            if now is None:
                break
            seen.append(where(now))
        seen = seen[1:]
        expected = stops[1:] + stops[:2]
        check(seen == expected, '%s: Tab goes %s (got %s)' % (opener, ' → '.join(expected), ' → '.join(seen)))
        key('Tab', shift=True)
        back = wait_for('focus after Shift+Tab in "%s"' % name,
                        lambda: focused() is not None and focused().name == stops[0] and focused(), 15)
        check(back is not None and within(back, dialog), '%s: Shift+Tab stays inside the dialog' % opener)
    press(closes[0] if closes else by(document(), 'push button', 'Chiudi')[0])
    wait_for('the dialog of "%s" to close' % opener, lambda: not by(document(), 'dialog'), 15)

# A change of band is read out: a second device's sample, full of stress,
# moves the band, and at the card's next band reading (every 60 s) its new
# line reaches AT-SPI as an event of the polite live region carrying the
# line. Nothing else is announced meanwhile: the 5-second figures are silent.


def is_live(attrs):
    return 'polite' in (attrs.get('live'), attrs.get('container-live'))


def live_band():
    found = [text_of(n) for n in nodes(document()) if text_of(n).startswith('Sto monitorando') and
             is_live(attributes(n))]
    return found[0] if found else None


announced = []  # (event type, source role, source attributes, the source's texts, the line)


def on_event(event):
    # Read at once: the nodes of an event may be gone a moment later.
    try:
        attrs = attributes(event.source)
        if not is_live(attrs):
            return
        child = event.any_data if event.type.startswith('object:children-changed') else None
        line = text_of(child) if child is not None else normal(str(event.any_data or ''))
        texts = [normal(text_of(c)) for c in event.source if c is not None]
        announced.append((event.type, event.source.getRoleName(), attrs, texts, line))
    except (GLib.GError, AttributeError, TypeError):
        pass


# The window's own announcement, for screen readers that do not read the
# page's live regions: with ATK 2.50 and later an announcement of the frame
# (object:announcement), before it a notification object of the window that
# becomes showing with the line as its name.
window_said = []  # (event type, source role, the line)


def on_window_event(event):
    try:
        role = event.source.getRoleName()
        if event.type.startswith('object:announcement'):
            window_said.append((event.type, role, str(event.any_data or '')))
        elif role == 'notification' and event.detail1 == 1:
            window_said.append((event.type, role, event.source.name))
    except (GLib.GError, AttributeError, TypeError):
        pass


LIVE_EVENTS = ('object:children-changed', 'object:text-changed')
WINDOW_EVENTS = ('object:announcement', 'object:state-changed:showing')
pyatspi.Registry.registerEventListener(on_event, *LIVE_EVENTS)
pyatspi.Registry.registerEventListener(on_window_event, *WINDOW_EVENTS)
before = live_band()
session = post('/auth/v1/token?grant_type=password', {'email': 'demo@pemo.local', 'password': 'pemo-demo'})
post('/functions/v1/state', {
    'focus_index': 0.0, 'stress_index': 1.0, 'exec_paralysis_index': 1.0,
    'captured_at': datetime.datetime.now(datetime.timezone.utc).isoformat(),
    'device_id': 'a11y-test-second-device', 'source_type': 'desktop-heuristic', 'app_version': 'test',
    'context_adjusted': False, 'signals': {}}, session['access_token'])


def band_announcement():
    for event in announced:
        kind, _, _, _, line = event
        if kind == 'object:children-changed:add' and line.startswith('Sto monitorando') and line != before:
            return event
    return None


event = wait_for('an announcement of a new band line (was %s)' % before, band_announcement, 180)
said = wait_for('the window to announce the new band line', lambda: [e for e in window_said if e[2] == live_band()], 30)
pump(2)
pyatspi.Registry.deregisterEventListener(on_event, *LIVE_EVENTS)
pyatspi.Registry.deregisterEventListener(on_window_event, *WINDOW_EVENTS)
if said:
    print('a11y: the window said: %s from a %s: "%s"' % said[0])
check(len(window_said) == 1, 'the window announces the band line once, and nothing else (got %s)' % window_said)
if event:
    kind, role, attrs, _, line = event
    live = ', '.join('%s:%s' % (k, attrs[k]) for k in sorted(attrs) if 'live' in k or k == 'atomic')
    print('a11y: announced: %s from a %s (%s): "%s"' % (kind, role, live, line))
    check(live_band() == line, 'the new band line in the live region (got %s)' % live_band())
# Every live event came from the presence card's region (its first line "Pemo").
others = [e for e in announced if 'Pemo' not in e[3]]
check(not others, 'only the band line is announced (also: %s)' % [(e[0], e[1], e[4]) for e in others])
compare_texts('Oggi after the band change')

# "Andamento" and "Profilo": every text they show is in the tree.
for tab_name, ready in (('Andamento', 'Cosa esce dal tuo dispositivo'), ('Profilo', 'Profilo')):
    press(by(document(), 'page tab', tab_name)[0])
    wait_for(tab_name, lambda: page.evaluate(
        "!document.body.innerText.includes('Lettura in corso...') && "
        "document.body.innerText.includes(%s)" % json.dumps(ready)), 30)
    compare_texts(tab_name)

# "Impostazioni": the rows' titles are headings.
press(by(doc, 'page tab', 'Impostazioni')[0])
settings = wait_for('Impostazioni', lambda: by(document(), 'heading', 'Impostazioni') and document(), 15)
if settings:
    wait_for('the rows of Impostazioni', lambda: by(document(), 'heading', 'Notifiche'), 15)
    for title in ('Uso del computer', 'Notifiche', "Avvio automatico all'accensione"):
        check(bool(by(document(), 'heading', title)), 'Impostazioni: the heading "%s"' % title)
    check_named(document(), 'Impostazioni')
    compare_texts('Impostazioni')

if failures:
    print('\n'.join('a11y: FAILED: ' + f for f in failures))
    sys.exit(1)
print('a11y: the window reads as expected')
