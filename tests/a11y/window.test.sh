#!/usr/bin/env bash
# The real window as a screen reader meets it: the demo build, logged in
# against the stand-in, inside a private X server and session bus with the
# accessibility bus, walked over AT-SPI by window.test.py.
#   tests/a11y/window.test.sh [BUILD_DIR]     (default build-demo; exit 77: cannot run here)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-demo}
if ! unshare -n true 2>/dev/null || ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
  echo "a11y test: skipped, no network namespaces or no pyatspi here"
  exit 77
fi
# Its own network namespace: the stand-in's port is free, nothing leaves.
# The accessibility bus is started here; the session bus may also start it
# for whoever asks first, and starts nothing else of the machine's.
exec unshare -n bash -c 'ip link set lo up && exec "$1/tests/session-run" --service org.a11y.Bus bash -c "
  unset NO_AT_BRIDGE
  # The DOM of the page, read through the WebKit inspector, within this namespace only.
  export WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:54322
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  # A morning on the clock of the program, whatever the hour here: from 17:00 the
  # evening questions open as modals, which hide the page behind them.
  export TZ=\"Etc/GMT\$(printf %+d \$(( (10#\$(date -u +%H) - 10 + 36) % 24 - 12 )))\"
  PEMO_STANDIN_PORT=54321 \"\$1/tools/standin/run-with-pemo\" --logged-in \"\$2\" >\"\$HOME/demo.log\" 2>&1 &
  status=0
  /usr/bin/python3 \"\$1/tests/a11y/window.test.py\" || status=\$?
  [ \$status = 0 ] || sed \"s/^/  | /\" \"\$HOME/demo.log\" | tail -n 20 >&2
  kill %2 %1 2>/dev/null
  exit \$status" a11y "$1" "$2"' a11y "$top" "$build"
