#!/usr/bin/env bash
# A window whose program sway cannot name, run inside desktop_session.sh --audio:
#   wayland_no_pid_e2e.sh HELPER MOCK_SERVER
# Headless sway runs in a process namespace of its own, with the utility and a foot reader (the
# target) started by sway inside it. An X11 window from outside that namespace has no pid in
# sway's tree: xmessage, which takes the focus during the hold and takes it straight back when
# the target is brought in front (sway lets a window ask for the focus here). It is another
# application's (its class is not the target's app_id), so no paste keys may go out: the text
# is left copied, and the reader gets nothing.
set -uo pipefail

helper=$1
mock_server=$2
work="$DESKTOP_SESSION_DIR/wayland-no-pid"
kill_signal=KILL
source "$(dirname "$0")/common.sh"
transcript="Hello from the mock transcription server."
user=nobody
group=nogroup

show_state() {
  echo "--- helper log"; cat "$log_file" 2>/dev/null
  echo "--- helper stderr"; tail -n 20 "$work/helper.stderr" 2>/dev/null
  echo "--- sway log"; tail -n 20 "$work/sway.log" 2>/dev/null
  echo "--- windows"; "${as_user[@]}" swaymsg -r -t get_tree 2>/dev/null |
    grep -E '"(app_id|pid|focused|class)"' | tr -s ' '
  echo "--- reader: [$(cat "$work/reader.txt" 2>/dev/null)]"
}

for program in sway foot wtype wl-paste setpriv unshare xmessage xdotool; do
  command -v "$program" >/dev/null || die "$program is not installed (scripts/install-deps.sh --tests)"
done

chmod o+x "$DESKTOP_SESSION_DIR"
runtime="$work/runtime"
mkdir -p "$runtime" "$HOME/.config/talvane"
start_mock_server --transcript "$transcript"
write_config "$server_url"
flite -voice kal16 -t "$transcript" -o "$work/speech.wav" 2>/dev/null ||
  espeak-ng -w "$work/speech.wav" "$transcript" || die "cannot synthesise speech"
chown -R "$user:$group" "$work" "$HOME"
chmod 700 "$runtime"

as_user=(setpriv --reuid="$user" --regid="$group" --clear-groups
  env -u DISPLAY -u WAYLAND_DISPLAY -u SWAYSOCK HOME="$HOME" XDG_RUNTIME_DIR="$runtime"
  PULSE_SERVER="$PULSE_SERVER" XDG_SESSION_TYPE=wayland DBUS_SESSION_BUS_ADDRESS=disabled:
  QT_QPA_PLATFORM=wayland NO_AT_BRIDGE=1)
cat >"$work/sway.config" <<CONFIG
output * resolution 1280x800
for_window [app_id="talvane-helper"] floating enable
focus_on_window_activation focus
CONFIG
# sway is the namespace's first process: everything it starts is inside, and ends with it. It
# is unshare's child, and stopped by its own pid: the parent-death signal that --kill-child sets
# does not outlive the change of user.
unshare --pid --fork "${as_user[@]}" env WLR_BACKENDS=headless WLR_RENDERER=pixman \
  WLR_LIBINPUT_NO_DEVICES=1 sway --config "$work/sway.config" >"$work/sway.log" 2>&1 &
unshare_pid=$!
pids+=("$unshare_pid")
sway_child() { sway_pid=$(ps -o pid= --ppid "$unshare_pid" | tr -d ' '); [ -n "$sway_pid" ]; }
wait_until 10 sway_child || die "unshare started no sway"
pids+=("$sway_pid")
wait_until 20 sh -c "ls '$runtime' | grep -q '^wayland-[0-9]*$'" || die "sway did not start"
as_user+=(WAYLAND_DISPLAY="$(ls "$runtime" | grep -m1 '^wayland-[0-9]*$')")
sway_socket() { ls "$runtime"/sway-ipc.*.sock 2>/dev/null | head -n 1; }
has_sway_socket() { [ -n "$(sway_socket)" ]; }
wait_until 10 has_sway_socket || die "sway opened no IPC socket"
as_user+=(SWAYSOCK="$(sway_socket)")
wait_until 10 "${as_user[@]}" swaymsg -t get_version >/dev/null || die "sway does not answer"
inside() { "${as_user[@]}" swaymsg exec "$1" >/dev/null; }  # runs a command inside

# The seat's keyboard, from outside: without one the first key after it appears is dropped.
"${as_user[@]}" wtype -s 3600000 &
pids+=($!)

focused_app() {  # the app_id of the focused window
  "${as_user[@]}" swaymsg -r -t get_tree | grep -A60 '"focused": true' |
    grep -m1 -o '"app_id": "[^"]*"' | cut -d'"' -f4
}
app_focused() { [ "$(focused_app)" = "$1" ]; }

inside "$helper 2>'$work/helper.stderr'"
wait_until 20 log_has "server reachable at" || die "the utility did not finish starting"
wait_until 20 app_focused talvane-helper || die "the settings window did not open"
# The reader tells us the X11 display sway's Xwayland serves.
inside "foot --app-id talvane-reader sh -c 'stty -icanon -echo; echo \$DISPLAY >$work/display; exec cat >$work/reader.txt'"
wait_until 10 app_focused talvane-reader || die "the reader did not take the focus"
wait_until 10 test -s "$work/display" || die "the reader did not start"
x_display=$(cat "$work/display")
# That Xwayland's lock names sway's pid inside the namespace, 1, which outside always looks
# alive: left behind, the display number would stay taken for good.
x_lock=/tmp/.X${x_display#:}-lock
x_socket=/tmp/.X11-unix/X${x_display#:}
trap 'cleanup; rm -f "$x_lock" "$x_socket"' EXIT

"${as_user[@]}" "$helper" --start
wait_until 10 log_has "recording start" || die "--start started no recording"
"${as_user[@]}" env DISPLAY="$x_display" xmessage -name talvane-no-pid "no pid here" \
  >/dev/null 2>&1 &
pids+=($!)
other=$("${as_user[@]}" env DISPLAY="$x_display" timeout 10 xdotool search --sync --class Xmessage |
  head -n 1)
[ -n "$other" ] || die "xmessage did not map a window"
# Each time it loses the focus it asks for it back.
"${as_user[@]}" env DISPLAY="$x_display" xdotool behave "$other" blur windowactivate &
pids+=($!)
focused_pidless() {  # sway says 0 for the pid of the focused window
  "${as_user[@]}" swaymsg -r -t get_tree | grep -A60 '"focused": true' | grep -m1 '"pid": ' |
    grep -q '"pid": 0,'
}
check "the focus is on a window whose program sway cannot tell" wait_until 10 focused_pidless
paplay --device=talvane_sink "$work/speech.wav"
"${as_user[@]}" "$helper" --stop
outcome() { grep -qE '\] (pasted|copied): |\] paste: |\[error\]' "$log_file"; }
wait_until 20 outcome || die "no outcome after --stop"

check "a window known to be another application's gets no paste keys: copied only" log_has \
  '"Xmessage" has the focus instead of "talvane-reader"; copied only'
check "no paste keys went out" sh -c "! grep -qF 'posting the paste keys' '$log_file'"
check "the transcript is on the clipboard" \
  test "$("${as_user[@]}" wl-paste --no-newline)" = "$transcript"
check "the reader got nothing" test ! -s "$work/reader.txt"

finish wayland_no_pid_e2e
