# Steps every end-to-end scenario shares, sourced after `set -uo pipefail` inside
# desktop_session.sh. The sourcing script sets `work` (its scratch folder) first, may set
# `kill_signal` (default TERM) for the processes it leaves behind, and defines `show_state`,
# which prints what explains a failure.
: "${DESKTOP_SESSION_DIR:?run this inside desktop_session.sh}"
mkdir -p "$work"
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_STATE_HOME TALVANE_LOG
mkdir -p "$HOME"
config_file="$HOME/.config/talvane/config.toml"
log_file="$HOME/.local/state/talvane/talvane-helper.log"
right_control=105  # xdotool's "Control_R" would press the left Control first
pids=()

cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "-${kill_signal:-TERM}" "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION command… : records a failure instead of stopping
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}
die() {
  echo "FAILED: $*"
  show_state
  exit 1
}

wait_until() {  # wait_until SECONDS command… : retries every 10 ms
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.01
  done
}
log_has() { grep -qF -- "$1" "$log_file" 2>/dev/null; }
log_count() { grep -cF -- "$1" "$log_file" 2>/dev/null; }
helper_alive() { kill -0 "$helper_pid" 2>/dev/null; }
now() { date +%s.%N; }

# The target application (tests/e2e/target_app.cc), which writes its whole text to
# $work/target.txt at every change; `target_app` is set by the sourcing script.
target_text() { cat "$work/target.txt" 2>/dev/null; }
target_says() { [ "$(target_text)" = "$1" ]; }
active_pid() { xdotool getactivewindow getwindowpid 2>/dev/null; }
target_in_front() { [ "$(active_pid)" = "$target_pid" ]; }
start_target() {  # sets target_pid once its window is in front
  "$target_app" "$work/target.txt" &
  target_pid=$!
  pids+=("$target_pid")
  wait_until 10 target_in_front || die "the target application is not in front"
}
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (b - a) * 1000 }'; }
finish() {  # finish NAME : the verdict line and the exit status
  if [ "$failures" -ne 0 ]; then
    show_state
    echo "$1: $failures check(s) failed"
    exit 1
  fi
  echo "$1: all checks passed"
}

# start_private_bus DIR : a session bus with its socket in DIR and no service folders, so that
# nothing starts behind the test's back: every process on it is started by the test and stopped
# by its pid. Run as "${as_user[@]}"; sets `bus` to its address.
start_private_bus() {
  cat >"$work/bus.conf" <<BUS
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
BUS
  "${as_user[@]}" dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=1 \
    >"$work/bus.address" 2>"$work/bus.log" &
  pids+=($!)
  wait_until 10 test -s "$work/bus.address" || die "the private session bus did not start"
  bus=$(head -n 1 "$work/bus.address")
}

# start_mock_server OPTION… : the mock transcription server ($mock_server) on a free port, its
# output in $work/mock.out; sets mock_pid and server_url.
start_mock_server() {
  # A mock started before may still hold the file: gone first, its old "listening" line cannot
  # be read for the new one's before the shell has made the new file.
  rm -f "$work/mock.out"
  "$mock_server" "$@" >"$work/mock.out" 2>&1 &
  mock_pid=$!
  pids+=("$mock_pid")
  wait_until 10 grep -q '^listening ' "$work/mock.out" || die "the mock server did not start"
  server_url=$(awk '/^listening /{ print $2; exit }' "$work/mock.out")
}
# write_config URL : the configuration a scenario starts from, naming the server at URL.
write_config() {
  mkdir -p "$(dirname "$config_file")"
  printf 'server_url = "%s"\napi_token = "e2e-token"\nhotkey = "right_control"\n' "$1" \
    >"$config_file"
}
