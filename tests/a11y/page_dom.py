# Reads the page's own DOM in the real window: WebKit's remote inspector
# (started by WEBKIT_INSPECTOR_HTTP_SERVER), spoken to over a WebSocket, runs
# a script in the page and returns its value. Standard library only.
import base64
import json
import os
import re
import socket
import struct
import urllib.request


def page_path(host, port):
    """The WebSocket path of the first inspectable page, or None while there is none."""
    listing = urllib.request.urlopen('http://%s:%d/' % (host, port), timeout=10).read().decode()
    found = re.search(r"/socket/\d+/\d+/WebPage", listing)
    return found.group(0) if found else None


class Page:
    """One connection to the web view's page; `evaluate` returns a script's value."""

    def __init__(self, host, port, path):
        self.sock = socket.create_connection((host, port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(('GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
                           'Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n' % (path, host, port, key)).encode())
        head = b''
        while b'\r\n\r\n' not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise OSError('inspector closed the connection')
            head += chunk
        if b' 101 ' not in head.split(b'\r\n')[0]:
            raise OSError('inspector refused: %r' % head[:80])
        self.next_id = 0
        self.target = None
        self.buffer = b''

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise OSError('inspector closed the connection')
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def _frame(self):
        data = b''
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7f
            if n == 126:
                n = struct.unpack('>H', self._read(2))[0]
            elif n == 127:
                n = struct.unpack('>Q', self._read(8))[0]
            mask = self._read(4) if b1 & 0x80 else None
            payload = self._read(n)
            if mask:
                payload = bytes(c ^ mask[i % 4] for i, c in enumerate(payload))
            if b0 & 0x0f == 8:
                raise OSError('inspector closed the connection')
            if b0 & 0x0f in (9, 10):
                continue
            data += payload
            if b0 & 0x80:
                return json.loads(data)

    def _send(self, message):
        payload = json.dumps(message).encode()
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack('>H', n)
                                if n < 65536 else bytes([0x80 | 127]) + struct.pack('>Q', n))
        self.sock.sendall(head + mask + bytes(c ^ mask[i % 4] for i, c in enumerate(payload)))

    def evaluate(self, expression):
        """The value of a script run in the page (JSON-able), or raises RuntimeError."""
        while self.target is None:
            m = self._frame()
            if m.get('method') == 'Target.targetCreated':
                self.target = m['params']['targetInfo']['targetId']
        self.next_id += 1
        inner = {'id': self.next_id, 'method': 'Runtime.evaluate',
                 'params': {'expression': expression, 'returnByValue': True}}
        self._send({'id': self.next_id, 'method': 'Target.sendMessageToTarget',
                    'params': {'targetId': self.target, 'message': json.dumps(inner)}})
        while True:
            m = self._frame()
            if m.get('method') == 'Target.dispatchMessageFromTarget':
                reply = json.loads(m['params']['message'])
                if reply.get('id') != self.next_id:
                    continue
                result = reply.get('result', {})
                if 'error' in reply or result.get('wasThrown'):
                    raise RuntimeError('script failed: %s' % (reply.get('error') or result.get('result')))
                return result.get('result', {}).get('value')
