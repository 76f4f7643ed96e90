#!/usr/bin/env bash
# Runs a command inside a private headless desktop and tears it down afterwards:
#   desktop_session.sh [--wm] [--tray] [--audio] -- command [args…]
# Always: Xvfb on a display number it picks itself (-displayfd), a private XDG_RUNTIME_DIR.
# --wm:    a D-Bus session and openbox (window activation needs a window manager).
# --tray:  an XEmbed system tray (trayer) at the top right, as a desktop's panel has one.
# --audio: a private PulseAudio with a null sink "talvane_sink" and, as the default source, the
#          microphone "talvane_mic" that hears whatever is played into that sink.
# Every process it starts is stopped by its pid, so parallel runs never touch each other.
# The command sees DISPLAY, XDG_RUNTIME_DIR, PULSE_SERVER and DESKTOP_SESSION_DIR (a scratch
# folder removed at the end). If the desktop cannot be started, it fails with a message.
set -uo pipefail

want_wm=0
want_tray=0
want_audio=0
while [ $# -gt 0 ]; do
  case "$1" in
    --wm) want_wm=1 ;;
    --tray) want_tray=1 ;;
    --audio) want_audio=1 ;;
    --) shift; break ;;
    *) echo "desktop_session: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "desktop_session: no command" >&2; exit 2; }

session_dir=$(mktemp -d "${TMPDIR:-/tmp}/talvane-desktop-XXXXXX")
pids=()

cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null
  done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    # Not our child when it daemonised itself (dbus-daemon): poll instead of wait.
    for _ in $(seq 50); do kill -0 "${pids[i]}" 2>/dev/null || break; sleep 0.1; done
    kill -9 "${pids[i]}" 2>/dev/null
    wait "${pids[i]}" 2>/dev/null
  done
  rm -rf "$session_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "desktop_session: cannot start the headless desktop: $*" >&2
  for log in "$session_dir"/*.log; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

wait_for() {  # wait_for SECONDS command… : retries every 0.1 s
  local tries=$(($1 * 10))
  shift
  for _ in $(seq "$tries"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

export XDG_RUNTIME_DIR="$session_dir/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export DESKTOP_SESSION_DIR="$session_dir"
export NO_AT_BRIDGE=1
# A Wayland session turns key injection off; this desktop is X11 whatever the caller runs.
unset WAYLAND_DISPLAY
export XDG_SESSION_TYPE=x11

command -v Xvfb >/dev/null || fail "Xvfb is not installed (scripts/install-deps.sh --tests)"
exec 3>"$session_dir/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$session_dir/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for 10 test -s "$session_dir/display" || fail "Xvfb did not report a display"
export DISPLAY=":$(head -n 1 "$session_dir/display")"
wait_for 10 xdpyinfo || fail "display $DISPLAY does not answer"

if [ "$want_wm" = 1 ]; then
  dbus-daemon --session --fork --nopidfile --print-pid=4 --print-address=5 \
    4>"$session_dir/dbus.pid" 5>"$session_dir/dbus.address" 2>"$session_dir/dbus.log" ||
    fail "dbus-daemon"
  pids+=("$(head -n 1 "$session_dir/dbus.pid")")
  export DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$session_dir/dbus.address")"
  wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
  for _ in 1 2 3; do
    openbox --sm-disable >>"$session_dir/openbox.log" 2>&1 &
    wm_pid=$!
    wait_for 5 wm_running && break
    kill "$wm_pid" 2>/dev/null
    wait "$wm_pid" 2>/dev/null
  done
  wm_running || fail "openbox did not take over the display"
  pids+=("$wm_pid")
fi

if [ "$want_tray" = 1 ]; then
  command -v trayer >/dev/null || fail "trayer is not installed (scripts/install-deps.sh --tests)"
  trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    >"$session_dir/trayer.log" 2>&1 &
  pids+=($!)
  wait_for 10 xdotool search --onlyvisible --class trayer || fail "trayer did not show its tray"
fi

if [ "$want_audio" = 1 ]; then
  mkdir -p "$session_dir/pulse-home"
  export PULSE_SERVER="unix:$session_dir/pulse.sock"
  # -n: none of the system's default modules; only what the tests need. As root PulseAudio
  # wants --system=no spelled out, and a home of its own for its state.
  HOME="$session_dir/pulse-home" pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 \
    --disallow-exit --use-pid-file=no --log-target=stderr \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$session_dir/pulse.sock" \
    -L "module-null-sink sink_name=talvane_sink rate=48000 channels=1 channel_map=mono" \
    -L "module-remap-source source_name=talvane_mic master=talvane_sink.monitor" \
    >"$session_dir/pulse.log" 2>&1 &
  pids+=($!)
  wait_for 15 pactl info || fail "PulseAudio did not answer on $PULSE_SERVER"
  pactl set-default-sink talvane_sink || fail "no null sink"
  pactl set-default-source talvane_mic || fail "no test microphone"
  # An idle null sink renders in blocks of up to two seconds, so a recording that starts then
  # would get its first samples late. A steady low-latency stream of silence keeps it rendering
  # in small blocks, as a sound card does; one short recording warms the microphone up.
  pacat --playback --device=talvane_sink --latency-msec=10 --raw --format=s16le --channels=1 \
    --rate=48000 </dev/zero >"$session_dir/silence.log" 2>&1 &
  pids+=($!)
  timeout 1 parecord --device=talvane_mic --raw >/dev/null 2>&1
fi

"$@"
