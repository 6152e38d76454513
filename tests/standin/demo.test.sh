#!/usr/bin/env bash
# The demo of scripts/run as a newcomer meets it, inside a network namespace
# that has only the loopback: logged in, it uploads to the stand-in and takes
# the intervention queued with the command it printed, and every connection
# that any of its processes attempts (traced) goes to 127.0.0.1. A taken port
# is named together with the variable that changes it.
#   tests/standin/demo.test.sh [BUILD_DIR]    (default build-demo; exit 77: cannot run here)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build-demo}
if ! unshare -n true 2>/dev/null; then
  echo "demo test: skipped, no network namespaces here"
  exit 77
fi
work=$(mktemp -d /tmp/pemo-demo-test.XXXXXX)
trap '[ -n "${PEMO_DEMO_TEST_KEEP:-}" ] || rm -rf "$work"' EXIT
fail() {
  echo "demo test: FAILED: $*" >&2
  for f in "$work"/out "$work"/err; do [ -f "$f" ] && sed 's/^/  | /' "$f" >&2; done
  exit 1
}
# Waits up to $2 seconds for the pattern $1 in file $3.
wait_for() {
  for _ in $(seq $(($2 * 10))); do
    if grep -q -- "$1" "$3" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}
in_netns() { unshare -n bash -c 'ip link set lo up && exec "$@"' netns "$@"; }
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export PEMO_STANDIN_PORT=54321

# 1. The port taken: said plainly, with the variable that changes it.
in_netns bash -c '
  "$1/tools/standin/pemo-standin" --port 54321 >/dev/null 2>&1 &
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/54321) 2>/dev/null && break; sleep 0.1; done
  status=0
  "$2/tools/standin/run-with-pemo" "$1" >/dev/null 2>"$3/taken" || status=$?
  kill $!
  exit $status' taken "$build" "$top" "$work" && fail "run-with-pemo started on a taken port"
grep -q "port 54321 on 127.0.0.1 is taken.*PEMO_STANDIN_PORT=PORT" "$work/taken" ||
  fail "no plain word on the taken port: $(cat "$work/taken")"

# 2. The demo, every connection attempt of every process traced.
in_netns bash -c '
  setsid strace -f -qq -e trace=connect,sendto,sendmsg -o "$3/trace" \
    "$2/tools/standin/run-with-pemo" --logged-in "$1" >"$3/out" 2>"$3/err" &
  demo=$!
  end() { kill -TERM -- -"$demo" 2>/dev/null; wait "$demo" 2>/dev/null; exit "$1"; }
  wait_for() {
    for _ in $(seq $(($2 * 10))); do grep -q -- "$1" "$3" 2>/dev/null && return 0; sleep 0.1; done
    return 1
  }
  wait_for "GET /rest/v1/intervention_log" 60 "$3/err" || { echo "no intervention poll" >"$3/why"; end 1; }
  # The command printed for the newcomer, pasted as it stands.
  command=$(grep -A1 "paste:" "$3/out" | tail -n1)
  bash -c "$command" >"$3/queued" || { echo "the printed command failed" >"$3/why"; end 1; }
  polls=$(grep -c "GET /rest/v1/intervention_log" "$3/err")
  wait_for "POST /functions/v1/state 201" 100 "$3/err" || { echo "no upload" >"$3/why"; end 1; }
  # The page is up on its main screen (its update check has run) ...
  wait_for "POST /rest/v1/rpc/get_own_wellbeing" 60 "$3/err" || { echo "no page" >"$3/why"; end 1; }
  # ... and the program has read the queued intervention.
  for _ in $(seq 600); do
    [ "$(grep -c "GET /rest/v1/intervention_log" "$3/err")" -gt "$polls" ] && break
    sleep 0.1
  done
  [ "$(grep -c "GET /rest/v1/intervention_log" "$3/err")" -gt "$polls" ] || { echo "no poll after queuing" >"$3/why"; end 1; }
  sleep 2
  end 0' demo "$build" "$top" "$work" || fail "$(cat "$work/why" 2>/dev/null)"
grep -q '"message_text":"Due minuti di pausa' "$work/queued" || fail "intervention not queued: $(cat "$work/queued")"

# 3. Ctrl+C, as a terminal sends it to the whole foreground group: the demo
#    stops quietly and exits 0.
in_netns bash -c '
  python3 -c "import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.setpgrp(); os.execvp(sys.argv[1], sys.argv[1:])" \
    "$2/tools/standin/run-with-pemo" --logged-in "$1" >"$3/stop-out" 2>"$3/stop-err" &
  demo=$!
  for _ in $(seq 600); do grep -q "GET /rest/v1/intervention_log" "$3/stop-err" 2>/dev/null && break; sleep 0.1; done
  kill -INT -- -"$demo"
  status=0
  wait "$demo" || status=$?
  echo "$status" >"$3/stop-status"' stop "$build" "$top" "$work"
[ "$(cat "$work/stop-status")" = 0 ] || fail "Ctrl+C: exit $(cat "$work/stop-status")"
grep -q "pemo: demo stopped" "$work/stop-out" || fail "Ctrl+C: no word that the demo stopped"
if grep -E "Failed to launch bus|can't be made|XIO|fatal" "$work/stop-err"; then
  fail "Ctrl+C: the stop was not quiet (above)"
fi
profile=$(sed -n 's/^pemo: profile in \([^,]*\),.*/\1/p' "$work/stop-out")
[ -n "$profile" ] && [ ! -e "$profile" ] || fail "Ctrl+C: the demo's profile ${profile:-?} is left"
if pgrep -af "$profile/"; then fail "Ctrl+C: processes of the demo left running (above)"; fi

# Every address any process tried: only the loopback.
grep -o 'inet_addr("[^"]*")\|inet_pton(AF_INET6, "[^"]*"' "$work/trace" | sort | uniq -c >"$work/addresses" || true
grep -q 'inet_addr("127.0.0.1")' "$work/addresses" || fail "no connection traced at all"
if grep -v 'inet_addr("127.0.0.1")\|"::1"' "$work/addresses"; then
  fail "connections attempted off the machine (above)"
fi
echo "demo test: passed; addresses tried:" && cat "$work/addresses"
