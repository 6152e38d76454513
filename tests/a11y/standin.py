"""The stand-in backend as the AT-SPI tests call it."""
import json
import urllib.request

STANDIN = 'http://127.0.0.1:54321'


def post(path, body, token=None):
    headers = {'Content-Type': 'application/json'}
    if token:
        headers['Authorization'] = 'Bearer ' + token
    request = urllib.request.Request(STANDIN + path, json.dumps(body).encode(), headers)
    with urllib.request.urlopen(request) as reply:
        return json.loads(reply.read() or b'null')
