#!/usr/bin/env bash
# Runs a command against a private PulseAudio daemon: its own runtime directory, socket and
# home, no autospawn, no hardware. The command loads the devices it needs itself. The daemon
# is ended by its pid when the command is done.
set -uo pipefail

if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
  echo "with_pulse.sh: pulseaudio and pactl are needed (scripts/install-deps.sh --tests)" >&2
  exit 1
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/talvane-pulse.XXXXXX") || exit 1
mkdir -p "$dir/home" "$dir/run"
chmod 700 "$dir/run"
export HOME="$dir/home"
export XDG_RUNTIME_DIR="$dir/run"
export XDG_CONFIG_HOME="$dir/home/.config"
export PULSE_RUNTIME_PATH="$dir/run/pulse"
export PULSE_STATE_PATH="$dir/home/state"
export PULSE_SERVER="unix:$dir/run/native"
export PULSE_CLIENTCONFIG="$dir/client.conf"
echo "autospawn = no" >"$PULSE_CLIENTCONFIG"
export TALVANE_PULSE_DIR="$dir"

daemon=
finish() {
  if [ -n "$daemon" ]; then
    kill "$daemon" 2>/dev/null
    wait "$daemon" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap finish EXIT

# --system=no with a private HOME lets the per-user daemon run as root too (as in CI).
pulseaudio -n --daemonize=no --system=no --use-pid-file=no --exit-idle-time=-1 \
  --disallow-exit --disallow-module-loading=no --log-target="file:$dir/pulse.log" \
  -L "module-native-protocol-unix socket=$dir/run/native auth-anonymous=1" &
daemon=$!

for _ in $(seq 100); do
  if pactl info >/dev/null 2>&1; then
    break
  fi
  if ! kill -0 "$daemon" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
  echo "with_pulse.sh: the PulseAudio daemon did not start; its log:" >&2
  cat "$dir/pulse.log" >&2
  exit 1
fi

"$@"
status=$?
if [ "$status" -ne 0 ]; then
  echo "with_pulse.sh: daemon log:" >&2
  tail -n 40 "$dir/pulse.log" >&2
fi
exit "$status"
