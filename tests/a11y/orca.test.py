#!/usr/bin/python3
# Orca, the real screen reader, on the real window: it runs with its debug
# log, the test presses real keys through the X server and reads what Orca
# spoke (run by tests/a11y/orca.test.sh, which starts the program logged in
# against the stand-in). Prints what was spoken at each step; exits 1 with
# the failures.
import datetime
import os
import re
import subprocess
import sys
import time

import pyatspi

from orca_log import spoken
from atspi_tree import document, nodes, pump
from atspi_tree import wait_for as wait_on
from page_dom import Page, page_path
from standin import post

failures = []
HOME = os.environ['HOME']
LOG = os.path.join(HOME, 'orca.log')


def wait_for(what, find, seconds=30, fail=True):
    return wait_on(what, find, failures, seconds, fail)


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def finish():
    print('\n'.join('orca: FAILED: ' + f for f in failures) or 'orca: Orca says what it should')
    sys.exit(1 if failures else 0)










# --- Orca and what it spoke ---------------------------------------------------
class Orca:
    """Orca with its debug log. Under `script` its log file is a terminal, so
    Python writes each line at once rather than in blocks."""

    def __init__(self):
        runtime = os.environ['XDG_RUNTIME_DIR']
        env = dict(os.environ, NO_AT_BRIDGE='1',
                   # Settings of this run only, kept in memory.
                   GSETTINGS_BACKEND='memory',
                   # No speech server: Orca logs each utterance and sends it
                   # nowhere. Nothing is started in its place.
                   SPEECHD_CMD='/bin/false', SPEECHD_ADDRESS='unix_socket:%s/no-speech-dispatcher' % runtime)
        self.version = subprocess.run(['orca', '--version'], capture_output=True, text=True).stdout.strip()
        self.out = open(LOG, 'wb')
        self.proc = subprocess.Popen(['script', '--quiet', '--flush', '--return', '--command',
                                      'exec orca --replace --debug-file=/dev/stdout', '/dev/null'],
                                     stdin=subprocess.DEVNULL, stdout=self.out, stderr=subprocess.STDOUT, env=env)
        self.said = []
        self.offset = 0
        self.pending = ''

    def read(self):
        """Everything spoken so far, in order."""
        with open(LOG, 'rb') as f:
            f.seek(self.offset)
            chunk = f.read()
        self.offset += len(chunk)
        text = self.pending + chunk.decode('utf-8', 'replace').replace('\r\n', '\n')
        # The last message may go on in its next lines: kept for the next read.
        last = max(text.rfind('\n' + m) for m in ('0', '1', '2'))
        done, self.pending = (text[:last + 1], text[last + 1:]) if last >= 0 else ('', text)
        self.said.extend(t for _, t in spoken(done))
        return self.said

    def mark(self):
        return len(self.read())

    def since(self, mark):
        return self.read()[mark:]

    def wait(self, what, find, mark, seconds=15, fail=True):
        """Waits until find(lines spoken since mark) is true."""
        return wait_for('Orca to speak ' + what, lambda: find(self.since(mark)), seconds, fail)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def log_end():
    return os.path.getsize(LOG)


def log_since(start):
    """Orca's whole debug log from a point on (log_end())."""
    with open(LOG, 'rb') as f:
        f.seek(start)
        return f.read().decode('utf-8', 'replace')


def key(*names):
    """Real key presses through the X server, to the focused window."""
    subprocess.run(['xdotool', 'key', '--delay', '80'] + list(names), check=True)


def has(lines, text):
    return any(text.lower() in line.lower() for line in lines)


def show(step, lines):
    print('orca: %s: %s' % (step, ' | '.join(repr(line) for line in lines) if lines else 'nothing spoken'))


# How Orca echoes a key it does not take itself.
ECHO = {'KP_Add': 'plus', 'ctrl+Home': 'home'}


def answer(name, lines):
    """The lines spoken after the key name but its own echo ("tab", "h")."""
    echo = {ECHO.get(name, part).lower() for part in name.split('+')}
    return [line for line in lines if line.strip().lower() not in echo]


def quiet(mark, seconds=0.7, limit=30):
    """Waits until Orca has spoken nothing new for `seconds` (at most `limit`)."""
    end = time.monotonic() + limit
    count = len(orca.since(mark))
    still = time.monotonic()
    while time.monotonic() < end and time.monotonic() - still < seconds:
        pump(0.1)
        now = len(orca.since(mark))
        if now != count:
            count, still = now, time.monotonic()


def press(name, seconds=10):
    """Presses a key and waits for Orca to answer it; the lines it spoke.
    The key is let go once Orca has finished answering: Orca 43 hears a key
    from the window's accessibility bridge, which waits for Orca's reply,
    while Orca asks the page where things are on the screen, which WebKitGTK
    asks the same waiting window. A release during a long answer (say-all,
    flat review) stalls each such question to Orca's time-out, and a failed
    one ends say-all for good. (Key repeat is off, so a held key is one press.)"""
    mark = orca.mark()
    subprocess.run(['xdotool', 'keydown', name], check=True)
    orca.wait('after %s' % name, lambda lines: answer(name, lines), mark, seconds, fail=False)
    quiet(mark)
    subprocess.run(['xdotool', 'keyup', name], check=True)
    return answer(name, orca.since(mark))


# --- the page -----------------------------------------------------------------
doc = wait_for('the page', lambda: document() and [n for n in nodes(document())
                                                 if n.getRoleName() in ('progress bar', 'level bar')], 60)
host, port = os.environ['WEBKIT_INSPECTOR_HTTP_SERVER'].split(':')
path = doc and wait_for('the page in the inspector', lambda: page_path(host, int(port)), 60)
if not path:
    finish()
page = Page(host, int(port), path)

HEADINGS = r"""[...document.querySelectorAll('h1,h2,h3,h4,h5,h6,[role="heading"]')]
  .filter((e) => !e.closest('[aria-hidden="true"]') && e.getClientRects().length > 0)
  .map((e) => e.textContent.replace(/\s+/g, ' ').trim())"""
# The texts drawn behind the open dialog, and the dialog's own.
TEXTS = r"""((inside) => {
  const dialog = document.querySelector('[role="dialog"]');
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    const text = n.data.replace(/\s+/g, ' ').trim();
    if (!text || !el || el.closest('[aria-hidden="true"], script, style') || el.getClientRects().length === 0) continue;
    if (Boolean(dialog && dialog.contains(el)) === inside) out.push(text);
  }
  return out;
})"""
# The band line of the presence card's live region.
BAND = r"""(() => { const n = [...document.querySelectorAll('[aria-live] *, [role="status"] *')]
  .map((e) => e.textContent.replace(/\s+/g, ' ').trim()).filter((t) => t.startsWith('Sto monitorando'));
  return n.length ? n[n.length - 1] : null; })()"""

# AT-SPI 2.56 (Debian 13) calls a push button "button".
BUTTON = ('push button', 'button')

# --- Orca starts, the window takes the focus ----------------------------------
# A key held while Orca answers is one press (see press()).
subprocess.run(['xset', 'r', 'off'], check=True)
orca = Orca()
print('orca: %s' % orca.version)
mark = 0
if not orca.wait('"Screen reader on"', lambda lines: has(lines, 'screen reader on'), 0, 60):
    orca.stop()
    finish()
window = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^Pemo$'], capture_output=True,
                        text=True).stdout.split()
check(window, 'a visible window named "Pemo"')
if window:
    mark = orca.mark()
    subprocess.run(['xdotool', 'mousemove', '--window', window[0], '200', '200'], check=True)
    subprocess.run(['xdotool', 'windowfocus', window[0]], check=True)
    orca.wait('the window on focus', lambda lines: lines, mark, 10, fail=False)
# The tab "Oggi" takes the focus as a click would.
tab = [n for n in nodes(document()) if n.getRoleName() == 'page tab' and n.name == 'Oggi']
if tab:
    tab[0].queryComponent().grabFocus()
    orca.wait('the tab "Oggi"', lambda lines: has(lines, 'Oggi'), mark, 30)
show('the window and its first focus', orca.since(mark))

# --- the figures update: nothing is spoken but the band change, once -----------


# A second device's sample, full of stress, moves the band at the card's
# next band reading (every 60 s). The index figures update every 5 s.
before = page.evaluate(BAND)
mark = orca.mark()
session = post('/auth/v1/token?grant_type=password', {'email': 'demo@pemo.local', 'password': 'pemo-demo'})
post('/functions/v1/state', {
    'focus_index': 0.0, 'stress_index': 1.0, 'exec_paralysis_index': 1.0,
    'captured_at': datetime.datetime.now(datetime.timezone.utc).isoformat(),
    'device_id': 'orca-test-second-device', 'source_type': 'desktop-heuristic', 'app_version': 'test',
    'context_adjusted': False, 'signals': {}}, session['access_token'])
start = time.monotonic()
after = wait_for('a new band line on the page (was %s)' % before,
                 lambda: page.evaluate(BAND) not in (None, before) and page.evaluate(BAND), 150)
# Then Orca has a while to speak it.
if after:
    orca.wait('the new band line', lambda lines: has(lines, after), mark, 15, fail=False)
# The measurement: at least 45 s in all with no key pressed.
pump(max(0.0, 45 - (time.monotonic() - start)))
lines = orca.since(mark)
show('%d s on "Oggi" with the figures updating and the band changing' % (time.monotonic() - start), lines)
if after:
    band = [line for line in lines if after.lower() in line.lower()]
    check(len(band) == 1, 'the band change "%s" spoken once (spoken %d times)' % (after, len(band)))
unasked = [line for line in lines if not (after and after.lower() in line.lower())]
check(not unasked, 'nothing else spoken while the figures update (spoken: %s)' % unasked)

# --- browse mode, and the headings by "h" --------------------------------------
def browse_mode():
    """Orca's browse mode on the page, where letters move: Orca+A switches
    between it and focus mode, and Orca says which it is in now."""
    for _ in range(2):
        lines = press('Insert+a')
        show('Insert+A', lines)
        if has(lines, 'browse mode'):
            return


browse_mode()
headings = page.evaluate(HEADINGS)
press('ctrl+Home')
heard = []
for _ in range(len(headings) + 1):
    lines = press('h')
    heard.extend(lines)
    if has(lines, 'wrapping to top') or has(lines, 'no more headings'):
        break
show('"h" from the top, %d headings on the page %s' % (len(headings), headings), heard)
missed = [h for h in headings if not any(h.lower() in line.lower() and 'heading' in line.lower() for line in heard)]
check(not missed, '"h" reaches every heading (missed: %s)' % missed)

# --- flat review -------------------------------------------------------------------
def flat_review(where, texts):
    """Orca's flat review (the keypad's current line, then the next lines)
    speaks the texts shown; its own lines of what it found are kept."""
    start = log_end()
    heard = press('KP_Up')
    for _ in range(6):
        heard.extend(press('KP_Prior', 5))
    press('KP_Subtract')  # leaves flat review
    show('flat review %s' % where, heard)
    log = log_since(start)
    found = [t for t in texts if any(t.lower() in line.lower() for line in heard)]
    what = 'flat review %s speaks what is shown (spoke %s; shown %s)' % (where, heard, texts[:6])
    # Orca reviews only objects that say they are showing: WebKitGTK's web
    # view and the web process's root under it say nothing. In a dialog,
    # which Orca reviews from the dialog itself, they are not in the way.
    if not found and re.search(r'\[filler(?: \| )?\] is not showing and visible', log):
        print('orca: KNOWN on %s (WebKitGTK\'s containers show no states): %s' % (orca.version, what))
    else:
        check(found, what)


# --- Tab round the page: no stop outside it -------------------------------------
def focus_tab(name):
    mark = orca.mark()
    tab = wait_for('the tab "%s"' % name, lambda: [
        n for n in nodes(document()) if n.getRoleName() == 'page tab' and n.name == name], 15)
    # A tab that has the focus already is not named again.
    if tab and not tab[0].getState().contains(pyatspi.STATE_FOCUSED):
        tab[0].queryComponent().grabFocus()
        # (Set-up only: the Tab round below ends on the tab whatever had the focus.)
        orca.wait('the tab "%s"' % name, lambda lines: has(lines, name + ' page tab'), mark, 10, fail=False)


focus_tab('Oggi')
stops = []
for _ in range(30):
    stops.append(' '.join(press('Tab', 5)))
    if len(stops) > 1 and has(stops[-1:], 'Oggi page tab'):
        break
show('Tab round the page from the tab "Oggi"', stops)
grayed = [s for s in stops if re.search(r'\bgrayed\b', s, re.I)]
check(not grayed, 'no "grayed" stop in a Tab cycle (got %s)' % grayed)
check(has(stops[-1:], 'Oggi page tab'), 'Tab comes back to the tab "Oggi" within 30 presses')
flat_review('on "Oggi"', headings)


# --- the dialogs ------------------------------------------------------------------
def open_dialog(opener):
    """Focuses the button that opens a dialog and presses Return on it; the
    lines spoken as the dialog opened."""
    buttons = wait_for('a button "%s"' % opener, lambda: [
        n for n in nodes(document()) if n.getRoleName() in BUTTON and n.name == opener], 15)
    if not buttons:
        return None
    mark = orca.mark()
    buttons[0].queryComponent().grabFocus()
    # (Silent when the button has the focus already.)
    orca.wait('the button "%s"' % opener, lambda lines: has(lines, opener), mark, 5, fail=False)
    mark = orca.mark()
    key('Return')
    wait_for('the dialog of "%s"' % opener,
             lambda: [n for n in nodes(document()) if n.getRoleName() == 'dialog'], 15)
    return mark


def close_dialog():
    key('Escape')
    wait_for('the dialog to close', lambda: document() and
             not [n for n in nodes(document()) if n.getRoleName() == 'dialog'], 15)


MESSAGE = 'Ci sono. Cosa ti serve adesso?'
mark = open_dialog('Mi serve una mano ora')
if mark is not None:
    orca.wait('the message "%s"' % MESSAGE, lambda lines: has(lines, MESSAGE), mark, 15, fail=False)
    show('the dialog "Mi serve una mano ora" opens', answer('Return', orca.since(mark)))
    check(has(orca.since(mark), MESSAGE), 'the message "%s" spoken as the dialog opens' % MESSAGE)
    close_dialog()

mark = open_dialog('Mostra log segnali')
if mark is not None:
    wait_for('the log loaded', lambda: 'Lettura in corso...' not in page.evaluate(TEXTS + '(true)'), 30)
    orca.wait('the dialog "Log segnali"', lambda lines: answer('Return', lines), mark, 30)
    show('the dialog "Log segnali" opens', answer('Return', orca.since(mark)))
    inside = page.evaluate(TEXTS + '(true)')
    behind = [t for t in dict.fromkeys(page.evaluate(TEXTS + '(false)'))
              if len(t) > 3 and not any(t in i for i in inside)]
    figures = page.evaluate("[...document.querySelectorAll('[role=\"dialog\"] div')].filter((e) => "
                            "!e.children.length && /^(Focus|Stress|Blocco esecutivo) /.test(e.textContent))"
                            ".map((e) => e.textContent)")
    start = log_end()
    def with_figures(section, lines):
        return re.search(section + r'.*?(Focus|Stress|Blocco esecutivo)\D{0,12}\d', ' '.join(lines), re.S)

    lines = press('KP_Add', 30)
    show('say-all (KP_Add) in "Log segnali"', lines)
    log = log_since(start)
    # One press reaches Orca once: WebKitGTK hands a key the page did not
    # take back to GTK, and Orca 43 took that second pass for a double press.
    presses = re.findall(r'type=ATSPI_KEY_PRESSED_EVENT\s+id=\d+\s+hw_code=\d+\s+modifiers=\d+\s+'
                         r'event_string=\(\+\)\s+keyval_name=\(KP_Add\)', log)
    check(len(presses) <= 1, 'one KP_Add press reaches Orca once (reached %d times)' % len(presses))
    for section in ('Inviato', 'Aggregato'):
        check(with_figures(section, lines),
              'say-all speaks "%s" with its figures (the dialog shows %s)' % (section, figures))
    from_behind = [line for line in lines if re.search(r'\d+ percent', line) or any(t in line for t in behind)]
    check(not from_behind, 'say-all speaks nothing from behind the dialog (spoke: %s)' % from_behind)
    flat_review('in "Log segnali"', inside)
    mark = orca.mark()
    close_dialog()
    # The heading key right after the dialog closed: Orca 48 goes on from the
    # control that has the focus again; Orca 43 from its last caret object,
    # which was in the dialog (reported below when its log shows that).
    orca.wait('the opener named again', lambda lines: has(lines, 'Mostra log segnali'), mark, 15)
    start = log_end()
    lines = press('h')
    show('"h" after the dialog closed', lines)
    log = log_since(start)
    what = '"h" after a dialog closed reaches a heading (spoke: %s)' % lines
    reached = any('heading' in line.lower() and 'no more' not in line.lower() for line in lines)
    # Orca 43 looks for the document from the last object its caret was in,
    # here the closed dialog's title; a button's focus moves no caret.
    if not reached and orca.version.split()[-1].startswith('43.') and \
            'STRUCTURAL NAVIGATION: Exception querying collection on None' in log:
        print('orca: KNOWN on %s (its caret was in the closed dialog): %s' % (orca.version, what))
    else:
        check(reached, what)

orca.stop()
finish()
