#!/usr/bin/env bash
# The real window under Orca, the real screen reader: the demo build, logged
# in against the stand-in, inside a private X server and session bus with the
# accessibility bus (as window.test.sh), and Orca with its debug log, driven
# by real keys (orca.test.py).
#   tests/a11y/orca.test.sh [BUILD_DIR]     (default build-demo; exit 77: cannot run here)
# PEMO_ORCA_KEEP=DIR keeps Orca's whole debug log there (DIR/orca.log).
# "orca --replace" ends every Orca of its user on the machine: the whole run
# is a user of its own, $PEMO_ORCA_USER (default pemo-orca, made when missing,
# with the uid $PEMO_ORCA_UID when given), so it needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
if [ "${1:-}" = --inside ]; then
  # As the user, in a network namespace with only the loopback.
  build=$2
  exec "$top/tests/session-run" bash -c '
    unset NO_AT_BRIDGE
    # Only the services the run means: settings in memory, no GIO daemons.
    export GSETTINGS_BACKEND=memory GIO_USE_VFS=local
    # Mid-morning on the clock of the run: the evening review would open
    # over the page after 17:00.
    export TZ=$(printf "Etc/GMT%+d" $((10#$(date -u +%H) - 11)))
    export WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:54322
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    PEMO_STANDIN_PORT=54321 "$1/tools/standin/run-with-pemo" --logged-in "$2" >"$HOME/demo.log" 2>&1 &
    status=0
    /usr/bin/python3 "$1/tests/a11y/orca.test.py" || status=$?
    if [ $status != 0 ]; then
      sed "s/^/  | /" "$HOME/demo.log" | tail -n 20 >&2
      echo "orca: the end of its debug log:" >&2
      tail -n 60 "$HOME/orca.log" | sed "s/^/  | /" >&2
    fi
    [ -z "${PEMO_ORCA_KEEP:-}" ] || cp "$HOME/orca.log" "$PEMO_ORCA_KEEP/"
    kill %2 %1 2>/dev/null
    exit $status' orca "$top" "$build"
fi
build=$(cd "${1:-$top/build-demo}" && pwd)
# How Orca's log is read, on the forms of both versions.
/usr/bin/python3 "$here/orca_log.test.py"
if [ "$(id -u)" != 0 ] || ! command -v orca >/dev/null || ! command -v xdotool >/dev/null ||
  ! unshare -n true 2>/dev/null || ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
  echo "orca test: skipped, it needs root (Orca runs as a user of its own), orca, xdotool," \
    "network namespaces and pyatspi"
  exit 77
fi
user=${PEMO_ORCA_USER:-pemo-orca}
id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash ${PEMO_ORCA_UID:+--uid "$PEMO_ORCA_UID"} "$user"
# What the run uses, where the user can read it (the checkout may be under /root).
copy=$(mktemp -d /tmp/pemo-orca.XXXXXX)
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy"/{tests/a11y,tools/standin,build/tools/standin,build/include/settings}
cp "$here"/orca.test.* "$here"/orca_log.py "$here"/page_dom.py "$here"/atspi_tree.py "$here"/standin.py "$copy/tests/a11y/"
cp "$top/tests/session-run" "$top/tests/private-bus" "$copy/tests/"
cp "$top/tools/standin/run-with-pemo" "$copy/tools/standin/"
cp "$build/pemo" "$copy/build/"
cp "$build/tools/standin/pemo-standin" "$copy/build/tools/standin/"
cp -L "$build/include/settings/build_settings.hpp" "$copy/build/include/settings/"
chmod -R a+rX "$copy"
mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
keep=${PEMO_ORCA_KEEP:-}
if [ -n "$keep" ]; then mkdir -p "$keep" && chown "$user" "$keep"; fi
# Nothing of root's environment goes with it.
status=0
unshare -n bash -c 'ip link set lo up &&
  exec runuser -u "$1" -- env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$(getent passwd "$1" | cut -d: -f6)" \
    LANG=C.UTF-8 PEMO_ORCA_KEEP="$3" "$2/tests/a11y/orca.test.sh" --inside "$2/build"' \
  orca "$user" "$copy" "${keep:+$(cd "$keep" && pwd)}" || status=$?
exit "$status"
