#!/usr/bin/env bash
# A second start of the utility hands over to the running one, inside desktop_session.sh:
#   second_start_e2e.sh HELPER
# In a fresh home, the first start runs; a second start ends at once with status 0 and one log
# line, without opening the desktop, and the first logs the request and keeps running. Once the
# first has been killed, the next start is the running one again.
set -uo pipefail
helper=$1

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

finish "second start"
