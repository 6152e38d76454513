#!/usr/bin/python3
# The reading of Orca's debug log, on the forms Orca 43 and Orca 48 write.
import sys

from orca_log import spoken

CASES = [
    # what the log holds, what was spoken
    ("16:52:00.123456 - SPEECH OUTPUT: 'Oggi page tab'{}", ['Oggi page tab']),
    ("16:52:00.123456 - SPEECH OUTPUT: 'Pemo frame' voice=system{'family': {'name': 'x'}}", ['Pemo frame']),
    ("12:00:01.500000 - SPEECH OUTPUT: '26 percent.' {'established': False}", ['26 percent.']),
    # a line of flat review, with a list of voices
    ("11:04:56.299165 - SPEECH OUTPUT: 'Pemo'[{'established': False}]", ['Pemo']),
    # a quote inside the text, with either voice form after it
    ("12:00:01.500000 - SPEECH OUTPUT: 'Avvio automatico all'accensione heading 3' {'established': False}",
     ["Avvio automatico all'accensione heading 3"]),
    ("16:52:00.123456 - SPEECH OUTPUT: 'all'accensione'{}", ["all'accensione"]),
    # a text of two lines: the second indented under the time
    ("12:00:01.500000 - SPEECH OUTPUT: 'Inviato 3\n                  Aggregato 2' {'established': False}\n"
     "12:00:01.600000 - INFO: next", ['Inviato 3\nAggregato 2']),
    # other messages, and a mention of speech that is not output
    ("12:00:01.500000 - SPEECH: Last spoke 0.5 seconds ago\n"
     "12:00:01.500000 - INFO: SPEECH OUTPUT is logged below\n"
     "EVENT MANAGER: object:state-changed:focused", []),
    # several in order, a message without a time between them
    ("12:00:01.500000 - SPEECH OUTPUT: 'leaving main content.' {'established': False}\n"
     "vvvvv PROCESS OBJECT EVENT object:state-changed:focused vvvvv\n"
     "12:00:01.700000 - SPEECH OUTPUT: 'grayed' {'established': False}",
     ['leaving main content.', 'grayed']),
    ("12:00:01.500000 - SPEECH OUTPUT: ''{}", ['']),
]

failures = []
for log, expected in CASES:
    got = [text for _, text in spoken(log)]
    if got != expected:
        failures.append('%r: expected %r, got %r' % (log, expected, got))
print('\n'.join('orca log: FAILED: ' + f for f in failures) or "orca log: Orca 43's and Orca 48's forms read right")
sys.exit(1 if failures else 0)
