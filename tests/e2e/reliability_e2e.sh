#!/usr/bin/env bash
# Many dictations in a row, run inside desktop_session.sh --wm --tray --audio:
#   reliability_e2e.sh HELPER TARGET_APP MOCK_SERVER [COUNT]
# COUNT (default 50) dictations with the target in front, then COUNT with another window
# covering it and holding the focus at release: every text must land whole in the target (so
# its activation took effect before the paste keys went out) and none in the cover.
set -uo pipefail

helper=$1
target_app=$2
mock_server=$3
count=${4:-50}
work="$DESKTOP_SESSION_DIR/reliability"
source "$(dirname "$0")/lib.sh"
transcript="Reliability: one sentence, whole – ✓. "

start_mock "$transcript"
start_window cover
start_window target
start_helper
started=$SECONDS

series "$count"
check "$count dictations in a row landed whole in the target in front" test "$lost" = 0
echo "measure: target in front: release to text, median $(median "${latencies[@]}") ms," \
  "slowest $(printf '%s\n' "${latencies[@]}" | sort -n | tail -n 1) ms"

series "$count" cover
check "$count dictations in a row landed whole in the covered target" test "$lost" = 0
check "the covering window got nothing" test -z "$(window_text cover)"
echo "measure: target covered: release to text, median $(median "${latencies[@]}") ms," \
  "slowest $(printf '%s\n' "${latencies[@]}" | sort -n | tail -n 1) ms"
echo "measure: $((2 * count)) dictations in $((SECONDS - started)) s"
check "every dictation was pasted" test "$(log_count "] pasted: ")" = $((2 * count))
check "the utility still runs" helper_alive
finish reliability
