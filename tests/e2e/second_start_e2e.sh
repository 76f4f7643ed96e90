#!/usr/bin/env bash
# A second start of the utility hands over to the running one, inside desktop_session.sh:
#   second_start_e2e.sh SCENARIO HELPER [MOCK_SERVER]
# Scenarios:
#   handover (--wm --audio) in a fresh home, the first start runs; a second start ends at once
#            with status 0 and one log line, without opening the desktop, and the first logs
#            the request and keeps running. Once the first has been killed, the next start is
#            the running one again.
#   during_startup (--wm --tray --audio, with MOCK_SERVER) second starts while the first still
#            waits for a server that does not answer its start-up check: the first keeps their
#            requests and, once started, opens the settings window once.
set -uo pipefail
scenario=$1
helper=$2
mock_server=${3:-}

: "${XDG_RUNTIME_DIR:?run this inside desktop_session.sh}"
work="$DESKTOP_SESSION_DIR/second-start"
# Left-over processes end as a crash would end them, like the first start below.
kill_signal=KILL
source "$(dirname "$0")/common.sh"
summary="ready false"
asked="already running; asked it to open its settings window"
request="another start asked for the settings window"
show_state() { echo "--- helper log"; cat "$log_file" 2>/dev/null; }
count_is() { [ "$(log_count "$1")" = "$2" ]; }
alive() { kill -0 "$1" 2>/dev/null; }
mode_is() { [ "$(stat -c %a "$1" 2>/dev/null)" = "$2" ]; }

start_first() {  # start_first N: the N-th start that becomes the running instance
  "$helper" 2>>"$work/first.stderr" &
  first_pid=$!
  pids+=("$first_pid")
  wait_until 20 count_is "$summary" "$1" || die "start $1 did not come up"
}

# The utility's visible windows but the tray icon's own.
helper_window_count() {
  local w WINDOW X Y WIDTH HEIGHT SCREEN count=0
  for w in $(xdotool search --onlyvisible --pid "$first_pid" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$WIDTH" -gt 64 ] && count=$((count + 1))
  done
  echo "$count"
}
helper_windows_are() { [ "$(helper_window_count)" = "$1" ]; }

handover() {
  start_first 1
  check "the lock and an owner-only socket are in the runtime folder" \
    test -f "$XDG_RUNTIME_DIR/talvane-helper.lock" -a -S "$XDG_RUNTIME_DIR/talvane-helper.sock"
  check "the socket is owner-only" mode_is "$XDG_RUNTIME_DIR/talvane-helper.sock" 600

  for attempt in 1 2; do
    timeout 20 "$helper" 2>"$work/second.stderr"
    status=$?
    check "second start $attempt exits with status 0 (was $status)" [ "$status" -eq 0 ]
    check "second start $attempt logs that it handed over" count_is "$asked" "$attempt"
    check "the first logs request $attempt" wait_until 10 count_is "$request" "$attempt"
    check "second start $attempt never reached the desktop" count_is "$summary" 1
    check "second start $attempt wrote nothing on standard error" test ! -s "$work/second.stderr"
    check "the first still runs after request $attempt" alive "$first_pid"
  done

  # Killed, the first leaves its lock and socket behind; the next start takes over.
  kill -9 "$first_pid"
  wait "$first_pid" 2>/dev/null
  start_first 2
  check "after the first died, the next start runs" alive "$first_pid"
  check "and nothing more was handed over" count_is "$asked" 2
  timeout 20 "$helper" 2>"$work/second.stderr"
  check "a start after that hands over to it" [ $? -eq 0 ]
  check "which logs the request" wait_until 10 count_is "$request" 3
}

during_startup() {
  "$mock_server" --health-delay 8000 >"$work/mock.out" 2>&1 &
  pids+=($!)
  wait_until 10 grep -q '^listening ' "$work/mock.out" || die "the mock server did not start"
  mkdir -p "$(dirname "$config_file")"
  printf 'server_url = "%s"\napi_token = "e2e-token"\n' \
    "$(awk '/^listening /{ print $2; exit }' "$work/mock.out")" >"$config_file"
  summary="ready true"
  start_first 1
  wait_until 10 grep -q '^GET .*/health' "$work/mock.out" || die "no start-up check"
  for attempt in 1 2 3; do
    timeout 20 "$helper" 2>"$work/second.stderr"
    status=$?
    check "second start $attempt exits with status 0 (was $status)" [ "$status" -eq 0 ]
  done
  check "the first keeps the requests while it starts" \
    wait_until 10 count_is "settings window not available yet" 3
  check "and has not opened a window yet" count_is "menu bar ready" 0
  wait_until 20 count_is "menu bar ready" 1 || die "the first did not finish starting"
  check "then opens the settings window" wait_until 10 helper_windows_are 1
  check "once" count_is "opening the settings window" 1
  sleep 1
  check "and no more windows follow" helper_windows_are 1
}

case "$scenario" in
  handover) handover ;;
  during_startup) during_startup ;;
  *)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac

finish "second start $scenario"
