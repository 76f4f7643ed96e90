#!/usr/bin/env bash
# Release-to-text time of the real utility, run inside desktop_session.sh --wm --tray --audio:
#   latency_e2e.sh HELPER TARGET_APP MOCK_SERVER
# Ten dictations with the target in front, then ten with another window covering it (and holding
# the focus) at release, against a mock server on the loopback; then five streamed to a second
# mock that takes streams. Prints the median times and the
# utility's resident memory after the first ten as "measure: …" lines, never checked; checks
# only that every text landed whole in the target.
set -uo pipefail

helper=$1
target_app=$2
mock_server=$3
work="$DESKTOP_SESSION_DIR/latency"
source "$(dirname "$0")/lib.sh"
transcript="Latency check – ünïcode ✓. "

start_mock "$transcript"
start_window cover
start_window target
start_helper

series 10
check "ten dictations landed whole in the target in front" test "$lost" = 0
echo "measure: target in front: release to text in target, median of ${#latencies[@]}:" \
  "$(median "${latencies[@]}") ms (each: ${latencies[*]})"
echo "measure: target in front: \"recording stop\" logged to text, median:" \
  "$(median "${stop_latencies[@]}") ms (each: ${stop_latencies[*]})"
report_memory "after ten dictations"

series 10 cover
check "ten dictations landed whole in the covered target" test "$lost" = 0
check "the covering window got nothing" test -z "$(window_text cover)"
echo "measure: target covered at release: release to text in target, median of" \
  "${#latencies[@]}: $(median "${latencies[@]}") ms (each: ${latencies[*]})"
echo "measure: target covered at release: \"recording stop\" logged to text, median:" \
  "$(median "${stop_latencies[@]}") ms (each: ${stop_latencies[*]})"
grep -E "recording stop|activate|posting|pasted|not in front|clipboard" "$log_file" | tail -n 8 |
  sed 's/^/  /'

# A server that takes streams, named by a changed configuration: the next recordings stream to
# it while the key is held.
start_mock "$transcript" --stream /v1/talvane/stream
series 5
check "five streamed dictations landed whole in the target" test "$lost" = 0
check "each was one streamed upload" \
  test "$(grep -c '^POST /v1/talvane/stream -> 200' "$work/mock.out")" = 5
echo "measure: streamed: release to text in target, median of ${#latencies[@]}:" \
  "$(median "${latencies[@]}") ms (each: ${latencies[*]})"
check "the utility still runs" helper_alive
finish latency
