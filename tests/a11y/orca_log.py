# What Orca spoke, read from its debug log (orca --debug-file). Orca 43
# writes "HH:MM:SS.ffffff - SPEECH OUTPUT: 'text'" with the voice after the
# closing quote; Orca 48 adds its voice settings as a dict, e.g.
# "SPEECH OUTPUT: 'text' {'established': False}"; a line of flat review
# comes with a list of voices, "'text'[{'established': False}]". A message of several
# lines goes on in lines indented under the time. The text itself may hold
# quotes ("all'accensione") and line breaks.
import re

TIME = re.compile(r'^(\d\d:\d\d:\d\d\.\d+) - ')
# The continuation of a timestamped message: the width of "HH:MM:SS.ffffff - ".
INDENT = ' ' * 18
SPOKEN = re.compile(r"^SPEECH OUTPUT: '(?P<text>.*)'(?: voice=[\w-]+)?\s*(?:\{.*\}|\[\{.*\}\])?\s*$", re.S)


def messages(log):
    """Each message of the log as (time or None, text), lines joined."""
    out = []
    for line in log.split('\n'):
        stamp = TIME.match(line)
        if stamp:
            out.append([stamp.group(1), line[stamp.end():]])
        elif out and out[-1][0] is not None and line.startswith(INDENT):
            out[-1][1] += '\n' + line[len(INDENT):]
        elif line:
            out.append([None, line])
    return [tuple(m) for m in out]


def spoken(log):
    """The texts spoken, in order, as (time or None, text)."""
    out = []
    for stamp, text in messages(log):
        found = SPOKEN.match(text)
        if found:
            out.append((stamp, found.group('text')))
    return out
