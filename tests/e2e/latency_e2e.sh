#!/usr/bin/env bash
# Release-to-text time of the real utility, run inside desktop_session.sh --wm --tray --audio:
#   latency_e2e.sh HELPER TARGET_APP MOCK_SERVER
# Ten dictations with the target in front, then ten with another window covering it (and holding
# the focus) at release, against a mock server on the loopback; then five streamed to a second
# mock that takes streams. Prints the median times, the median of each step of the utility's own
# release budget (its debug line per dictation) and the utility's resident memory after the first
# ten as "measure: …" lines, never checked; checks only that every text landed whole in the
# target.
set -uo pipefail

helper=$1
target_app=$2
mock_server=$3
work="$DESKTOP_SESSION_DIR/latency"
source "$(dirname "$0")/lib.sh"
transcript="Latency check – ünïcode ✓. "
# The release budget is a debug line.
export TALVANE_LOG=debug

# report_budget LABEL COUNT : the median of each step over the last COUNT budget lines.
report_budget() {
  grep -F "] release to " "$log_file" | tail -n "$2" | sed -E 's/.*\] release to [a-z]+: //' |
    awk -v label="$1" -v count="$2" '
      { n = split($0, steps, ", ")
        for (i = 1; i <= n; i++) {
          name = steps[i]; sub(/ [0-9.]+ ms$/, "", name)
          value = steps[i]; sub(/ ms$/, "", value); sub(/.* /, "", value)
          if (NR == 1) order[++names] = name
          values[name, NR] = value
        }
        lines = NR }
      END {
        out = ""
        for (k = 1; k <= names; k++) {
          name = order[k]
          for (i = 1; i <= lines; i++) sorted[i] = values[name, i] + 0
          for (i = 2; i <= lines; i++)  # insertion sort: a handful of values
            for (j = i; j > 1 && sorted[j - 1] > sorted[j]; j--) {
              t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t
            }
          m = lines % 2 ? sorted[(lines + 1) / 2] : (sorted[lines / 2] + sorted[lines / 2 + 1]) / 2
          out = out (k > 1 ? ", " : "") sprintf("%s %.1f ms", name, m)
        }
        printf "measure: %s: release budget, median of %d: %s\n", label, lines, out
      }'
}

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
report_budget "target in front" 10
report_memory "after ten dictations"

series 10 cover
check "ten dictations landed whole in the covered target" test "$lost" = 0
check "the covering window got nothing" test -z "$(window_text cover)"
echo "measure: target covered at release: release to text in target, median of" \
  "${#latencies[@]}: $(median "${latencies[@]}") ms (each: ${latencies[*]})"
echo "measure: target covered at release: \"recording stop\" logged to text, median:" \
  "$(median "${stop_latencies[@]}") ms (each: ${stop_latencies[*]})"
report_budget "target covered at release" 10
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
report_budget "streamed" 5
check "the utility still runs" helper_alive
finish latency
