# Shared steps of the delivery scenarios (latency_e2e.sh, reliability_e2e.sh), sourced after
# `set -uo pipefail` inside desktop_session.sh --wm --tray --audio. The sourcing script sets
# `work` (its scratch folder), `mock_server`, `target_app` and `helper` first.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
mkdir -p "$HOME/.config/talvane"

show_state() {
  echo "--- helper log (last 60 lines)"; tail -n 60 "$log_file" 2>/dev/null
  echo "--- helper stderr"; cat "$work/helper.stderr" 2>/dev/null
}
outcome_count() { grep -cE '\] (pasted|copied): |\] paste: |\[error\]' "$log_file" 2>/dev/null; }
more_than() { [ "$("$1" "${@:3}")" -gt "$2" ]; }  # more_than COUNTER N ARGS… : re-counted each try
median() {  # median NUMBER… : the middle value (the mean of the two middle ones for an even count)
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 }
    END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.0f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

start_mock() {  # start_mock TRANSCRIPT [OPTION…] : sets server_url
  start_mock_server --transcript "$1" "${@:2}"
  write_config "$server_url"
}

# start_window NAME : a target application writing its text to $work/NAME.txt, in front; sets
# NAME_pid and NAME_window.
start_window() {
  local name=$1 pid window=""
  "$target_app" "$work/$name.txt" &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 500); do
    window=$(xdotool getactivewindow 2>/dev/null)
    [ -n "$window" ] && [ "$(xdotool getwindowpid "$window" 2>/dev/null)" = "$pid" ] && break
    window=""
    sleep 0.02
  done
  [ -n "$window" ] || die "the $name window did not come to the front"
  printf -v "${name}_pid" '%s' "$pid"
  printf -v "${name}_window" '%s' "$window"
}
window_text() { cat "$work/$1.txt" 2>/dev/null; }
holds() { [ "$(window_text "$1")" = "$2" ]; }
in_front() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
bring_to_front() { xdotool windowactivate --sync "$1" >/dev/null 2>&1 || wait_until 5 in_front "$1"; }

start_helper() {
  "$helper" 2>"$work/helper.stderr" &
  helper_pid=$!
  pids+=("$helper_pid")
  wait_until 20 log_has "server reachable at" || die "the utility did not reach the server"
  # The worker and the key monitor come right after the server check.
  sleep 0.5
}

# dictate TARGET_WINDOW [COVER_WINDOW] : one dictation of about 0.3 s of the test microphone's
# silence (the mock answers the same transcript whatever it hears) while TARGET_WINDOW is in
# front; with COVER_WINDOW, that window takes the front between key-down and release. Returns
# once the outcome is in the log and the worker is free again; sets t_up (just before the
# release).
dictate() {
  local target=$1 cover=${2:-} starts outcomes
  starts=$(log_count "recording start")
  outcomes=$(outcome_count)
  bring_to_front "$target" || die "the target did not come to the front"
  xdotool keydown $right_control
  wait_until 5 more_than log_count "$starts" "recording start" ||
    die "the hotkey did not start a recording"
  sleep 0.3
  if [ -n "$cover" ]; then
    bring_to_front "$cover" || die "the covering window did not come to the front"
  fi
  t_up=$(now)
  xdotool keyup $right_control
  wait_until 20 more_than outcome_count "$outcomes" || die "no outcome after the release"
  # After a paste the worker waits a moment before its label; the next press should find it
  # free, so that each dictation is measured alone.
  sleep 0.4
}

# The text's arrival: the target writes its whole text to a file at every change.
text_time() { stat -c %.9Y "$work/$1.txt"; }

# Resident memory of the utility in KiB: the total, and by kind of mapping.
report_memory() {
  local pid=$helper_pid
  echo "measure: $1: resident $(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status") KiB" \
    "(anonymous $(awk '/^RssAnon/ { print $2 }' "/proc/$pid/status") KiB," \
    "files $(awk '/^RssFile/ { print $2 }' "/proc/$pid/status") KiB," \
    "shared memory $(awk '/^RssShmem/ { print $2 }' "/proc/$pid/status") KiB)"
  # Most of it is library pages shared with other programs: its own share, and what only it uses.
  echo "measure: $1: proportional $(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup") KiB," \
    "private $(awk '/^Private_(Clean|Dirty):/ { n += $2 } END { print n }' \
      "/proc/$pid/smaps_rollup") KiB"
  # smaps: each mapping's Rss added to its file (or its kind), the largest first.
  awk '/^[0-9a-f]+-[0-9a-f]+ / { name = NF >= 6 ? $6 : "[anonymous]"; next }
       /^Rss:/ { rss[name] += $2 }
       END { for (n in rss) if (rss[n] >= 256) printf "%8d KiB  %s\n", rss[n], n }' \
    "/proc/$pid/smaps" | sort -rn | head -n 25 | sed 's/^/  /'
}

# series COUNT [cover] : COUNT dictations into the target, each checked to land whole (the
# target's text grows by exactly one transcript) and, with "cover", with the cover window in
# front at release (the cover must get nothing). Sets `latencies` (release to text, ms) and
# `stop_latencies` ("recording stop" logged to text, ms) and counts failures in `lost`.
series() {
  local count=$1 covered=${2:-} i expected stops t_text t_stop
  latencies=()
  stop_latencies=()
  lost=0
  expected=$(window_text target)
  for ((i = 1; i <= count; i++)); do
    expected+=$transcript
    stops=$(log_count "recording stop")
    if [ -n "$covered" ]; then
      dictate "$target_window" "$cover_window"
    else
      dictate "$target_window"
    fi
    if ! wait_until 5 holds target "$expected"; then
      lost=$((lost + 1))
      echo "  dictation $i${covered:+ (covered)}: the target holds [$(window_text target)]"
      expected=$(window_text target)
      continue
    fi
    t_text=$(text_time target)
    latencies+=("$(ms_between "$t_up" "$t_text")")
    t_stop=$(grep -F "recording stop" "$log_file" | sed -n "$((stops + 1))p" |
      sed -E 's/^\[([^]]+)\].*/\1/')
    [ -n "$t_stop" ] && stop_latencies+=("$(ms_between "$(date -d "$t_stop" +%s.%N)" "$t_text")")
  done
}
