#!/usr/bin/env bash
# scripts/setup against a stand-in apt-get that reports its lists lock held
# for the first LOCKED calls: it waits while the limit allows, then installs
# the missing package; past the limit, or on another error, it stops with
# apt's own message.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/pemo-apt-lock.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
# Every package counts as installed but "libgtk-3-dev".
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/bin/sh
shift 2  # -W -f=FORMAT
for p; do [ "$p" = libgtk-3-dev ] || echo "$p install ok installed"; done
FAKE
cat >"$work/bin/apt-get" <<'FAKE'
#!/bin/sh
n=$(cat "$PEMO_FAKE_APT/calls" 2>/dev/null || echo 0)
echo $((n + 1)) >"$PEMO_FAKE_APT/calls"
echo "$*" >>"$PEMO_FAKE_APT/log"
if [ "$n" -lt "$PEMO_FAKE_LOCKED" ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
[ -z "$PEMO_FAKE_ERROR" ] || { echo "E: $PEMO_FAKE_ERROR" >&2; exit 100; }
exit 0
FAKE
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin"/*

failures=0
# name | calls answered "locked" | limit (s) | other error | wanted status | wanted in stderr |
# wanted apt-get calls (empty: any)
while IFS='|' read -r name locked limit error want_status want_said want_calls; do
  rm -f "$work/calls" "$work/log"
  status=0
  PATH="$work/bin:$PATH" PEMO_FAKE_APT=$work PEMO_FAKE_LOCKED=$locked PEMO_FAKE_ERROR=$error \
    PEMO_APT_LOCK_WAIT=$limit PEMO_APT_RETRY_S=0.1 "$top/scripts/setup" 2>"$work/stderr" || status=$?
  calls=$(cat "$work/calls" 2>/dev/null || echo 0)
  if [ "$status" != "$want_status" ] || ! grep -q -- "$want_said" "$work/stderr" ||
    { [ -n "$want_calls" ] && [ "$calls" != "$want_calls" ]; }; then
    echo "FAIL $name: status $status (want $want_status), $calls apt-get calls (want $want_calls), said:" >&2
    sed 's/^/  /' "$work/stderr" >&2
    failures=$((failures + 1))
  fi
  if [ "$want_status" = 0 ] && ! grep -q -- '-o DPkg::Lock::Timeout=[0-9]* install -y -qq libgtk-3-dev$' "$work/log"; then
    echo "FAIL $name: no install of the missing package with a lock timeout:" >&2
    sed 's/^/  /' "$work/log" >&2
    failures=$((failures + 1))
  fi
done <<'CASES'
free lock|0|600||0|installing libgtk-3-dev|2
lists locked twice, then free|2|600||0|another apt holds its lock; waiting up to 600 s|4
still locked at the limit|1000|1||1|Could not get lock /var/lib/apt/lists/lock|
another error stops at once|0|600|Unable to locate package libgtk-3-dev|1|Unable to locate package|1
CASES
[ "$failures" = 0 ] || exit 1
echo "pemo: apt lock cases passed"
