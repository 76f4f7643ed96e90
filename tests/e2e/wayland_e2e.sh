#!/usr/bin/env bash
# Hold-to-talk on Wayland, run inside desktop_session.sh --audio:
#   wayland_e2e.sh HELPER MOCK_SERVER FAKE_PORTAL
# One headless sway session (sway refuses to run as root, so it and everything talking to it run
# as nobody) whose press and release bindings of Control_R run `HELPER --start` and
# `HELPER --stop`. Speech played into the test microphone while the key is held must land, as
# the mock server's exact transcript, in a foot terminal running a reader: with the target in
# front (the overlay, on the compositor's overlay layer, never taking the focus from it), with
# another client's window taking the focus during the hold, with --toggle twice, and
# with the key's press and release coming from a GlobalShortcuts portal (the tests' own, on a
# private session bus) instead of the bindings; and, without wtype, the paste keys going to that
# portal's RemoteDesktop keyboard. A target closed during the hold leaves the text copied only.
set -uo pipefail

helper=$1
mock_server=$2
fake_portal=$3
work="$DESKTOP_SESSION_DIR/wayland"
# The unprivileged processes may outlive a polite request while the compositor goes away.
kill_signal=KILL
source "$(dirname "$0")/common.sh"
transcript="Hello from the mock transcription server."
user=nobody
group=nogroup

show_state() {
  echo "--- helper log"; cat "$log_file" 2>/dev/null
  echo "--- helper stderr"; tail -n 20 "$work/helper.stderr" 2>/dev/null
  echo "--- sway log"; tail -n 20 "$work/sway.log" 2>/dev/null
  echo "--- windows"; "${as_user[@]}" swaymsg -r -t get_tree 2>/dev/null | grep -E '"(app_id|pid|focused)"' | tr -s ' '
  echo "--- window events"
  grep -oE '"(change|pid|app_id)": ("[^"]*"|[0-9]+)' "$work/window-events.json" 2>/dev/null | paste -sd ' '
  echo "--- portal"; cat "$work/portal.out" "$work/bus.log" 2>/dev/null
  for f in "$work"/target-*.txt; do echo "--- $f: [$(cat "$f" 2>/dev/null)]"; done
}

for program in sway foot wtype wl-copy setpriv grim convert; do
  command -v "$program" >/dev/null || die "$program is not installed (scripts/install-deps.sh --tests)"
done

# The unprivileged side reaches PulseAudio's socket through the session folder; its own files
# live in folders it owns.
chmod o+x "$DESKTOP_SESSION_DIR"
runtime="$work/runtime"
mkdir -p "$runtime" "$HOME/.config/talvane"
chown -R "$user:$group" "$work"
chmod 700 "$runtime"
# The command line that runs a program as the unprivileged user, in the Wayland session once
# it is there. sway takes an empty SWAYSOCK for the path of its own socket, so unset values stay
# unset. Used as "${as_user[@]}" so that a program started with & has the pid of $!.
set_as_user() {
  as_user=(setpriv --reuid="$user" --regid="$group" --clear-groups
    env -u DISPLAY -u WAYLAND_DISPLAY -u SWAYSOCK HOME="$HOME" XDG_RUNTIME_DIR="$runtime"
    PULSE_SERVER="$PULSE_SERVER" XDG_SESSION_TYPE=wayland DBUS_SESSION_BUS_ADDRESS=disabled:
    QT_QPA_PLATFORM=wayland NO_AT_BRIDGE=1)
  [ -n "${wayland_display:-}" ] && as_user+=(WAYLAND_DISPLAY="$wayland_display")
  [ -n "${swaysock:-}" ] && as_user+=(SWAYSOCK="$swaysock")
}
set_as_user
[ -x "$helper" ] && "${as_user[@]}" test -x "$helper" || die "$user cannot run $helper"

start_mock_server --wav-dir "$work/wavs" --transcript "$transcript"
write_config "$server_url"
chown "$user:$group" "$HOME/.config/talvane/config.toml"

flite -voice kal16 -t "$transcript" -o "$work/speech.wav" 2>/dev/null ||
  espeak-ng -w "$work/speech.wav" "$transcript" || die "cannot synthesise speech"

# The settings window, which opens at start where no tray shows, floats as a dialog would.
# Nothing keeps the utility's windows from the focus: the overlay must not take it by itself.
cat >"$work/sway.config" <<CONFIG
# No X11 here: an Xwayland that sway is killed under leaves its display's lock file behind.
xwayland disable
output * resolution 1280x800
for_window [app_id="talvane-helper"] floating enable
bindsym --no-repeat Control_R exec $helper --start
bindsym --release Control_R exec $helper --stop
CONFIG
"${as_user[@]}" env WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
  sway --config "$work/sway.config" >"$work/sway.log" 2>&1 &
pids+=($!)
wait_until 20 sh -c "ls '$runtime' | grep -q '^wayland-[0-9]*$'" || die "sway did not start"
wayland_display=$(ls "$runtime" | grep -m1 '^wayland-[0-9]*$')
set_as_user
sway_socket() { ls "$runtime"/sway-ipc.*.sock 2>/dev/null | head -n 1; }
has_sway_socket() { [ -n "$(sway_socket)" ]; }
wait_until 10 has_sway_socket || die "sway opened no IPC socket"
swaysock=$(sway_socket)
set_as_user
wait_until 10 "${as_user[@]}" swaymsg -t get_version >/dev/null || die "sway does not answer"

# The user's keyboard: without one the seat has no keyboard until a virtual one appears, and
# a client drops the first key after that.
"${as_user[@]}" wtype -s 3600000 &
pids+=($!)

focused_pid() {
  "${as_user[@]}" swaymsg -r -t get_tree | grep -A60 '"focused": true' |
    grep -m1 -o '"pid": [0-9]*' | grep -o '[0-9]*$'
}
# A foot terminal whose reader writes everything typed or pasted into FILE at once.
start_reader() {  # start_reader FILE : sets reader_pid once its window has the focus
  "${as_user[@]}" foot sh -c "stty -icanon -echo; exec cat > '$1'" >>"$work/foot.log" 2>&1 &
  reader_pid=$!
  pids+=("$reader_pid")
  wait_until 10 reader_focused || die "the reader's window did not take the focus"
  wait_until 10 test -e "$1" || die "the reader did not start"
}
reader_focused() { [ "$(focused_pid)" = "$reader_pid" ]; }
helper_focused() { [ "$(focused_pid)" = "$helper_pid" ]; }
other_focused() { [ "$(focused_pid)" = "$other_pid" ]; }
reader_says() { [ "$(cat "$1" 2>/dev/null)" = "$2" ]; }

no_instance_status=0
"${as_user[@]}" "$helper" --start 2>"$work/no-instance.stderr" || no_instance_status=$?
check "without a running instance a command fails" test "$no_instance_status" -ne 0
check "and says so" grep -qF "no running talvane-helper took the command" "$work/no-instance.stderr"

"${as_user[@]}" "$helper" 2>"$work/helper.stderr" &
helper_pid=$!
pids+=("$helper_pid")
wait_until 20 log_has "server reachable at" || die "the utility did not finish starting"
# Its settings window takes the focus as it opens; the readers are started after it.
wait_until 20 helper_focused || die "the settings window did not open"

check "the start-up line names the session's Wayland paths" log_has \
  "Wayland session: paste keys by virtual keyboard yes (wtype yes); clipboard by data control yes (wl-copy yes); focused window from sway yes"
check "the log says how to bind the hold-to-talk key" log_has \
  "bind the hold-to-talk key in the compositor"

speech_ms=$(soxi -D "$work/speech.wav" | awk '{ printf "%.0f", $1 * 1000 + 1500 }')
# Control_R goes down and up through one virtual keyboard, as a user's key would: the key stays
# down until the speech is over.
hold_and_speak() {  # hold_and_speak [command…] : runs the command once the recording has started
  local outcomes
  outcomes=$(outcome_count)
  "${as_user[@]}" wtype -P Control_R -s "$speech_ms" -p Control_R &
  local hold=$!
  wait_until 10 log_has_count "recording start" "$((recordings + 1))" ||
    die "the key did not start a recording"
  recordings=$((recordings + 1))
  "$@"
  paplay --device=talvane_sink "$work/speech.wav"
  wait "$hold"
  # The next press would find the worker still pasting, and be turned away as busy: after a
  # paste it holds on for a quarter of a second before its label, and only then is free.
  wait_until 20 outcome_after "$outcomes" || die "no outcome after the release"
  sleep 0.5
}
recordings=0
log_has_count() { [ "$(log_count "$1")" -ge "$2" ]; }
outcome_count() { grep -cE '\] (pasted|copied): |\] paste: |\[error\]' "$log_file" 2>/dev/null; }
outcome_after() { [ "$(outcome_count)" -gt "$1" ]; }  # re-counted at every try

# sway's window events from before the first press until the fourth: every window of the
# utility that appears or takes the focus during a dictation or its label, however briefly, is
# in them. The overlay is a layer surface, which they never show.
# sway answers a subscription to ticks with a first tick at once: the window events flow then.
"${as_user[@]}" swaymsg -m -r -t subscribe '["window", "tick"]' >"$work/window-events.json" 2>&1 &
watcher_pid=$!
pids+=("$watcher_pid")
wait_until 10 grep -q '"first": true' "$work/window-events.json" ||
  die "sway took no subscription to its window events"
# The label's white text, where the pill's label sits on this 1280x800 output.
label_lit() {  # label_lit [0] : whether the label area has lit pixels (0: has none)
  "${as_user[@]}" grim -g "548,747 184x18" "$work/label.png" &&
    [ "$(convert "$work/label.png" -threshold 70% -format '%[fx:mean>0.02]' info:)" = "${1:-1}" ]
}

# 1. Press and release bindings, the reader in front.
start_reader "$work/target-1.txt"
listening_unfocused() {
  check "\"Listening…\" is on screen" wait_until 10 label_lit
  check "and the reader keeps the focus under it" reader_focused
}
hold_and_speak listening_unfocused
check "press and release: the exact transcript in the foot window" \
  wait_until 20 reader_says "$work/target-1.txt" "$transcript"
check "the log says nothing of an overlay left unshown" sh -c "! grep -qF 'overlay: ' '$log_file'"

# 2. Another client's window takes the focus during the hold: the text still goes to the
# window that was in front at the press, and none to the other.
start_reader "$work/target-2.txt"
other_window() {
  "${as_user[@]}" foot sh -c "stty -icanon -echo; exec cat > '$work/other.txt'" >>"$work/foot.log" 2>&1 &
  other_pid=$!
  pids+=("$other_pid")
  wait_until 10 other_focused || die "the other window did not take the focus"
  wait_until 10 test -e "$work/other.txt" || die "the other window did not start"
}
check "the last outcome's label has gone" wait_until 10 label_lit 0
hold_and_speak other_window
check "another window took the focus: the exact transcript in the window of the press" \
  wait_until 20 reader_says "$work/target-2.txt" "$transcript"
check "and nothing in the other window" test ! -s "$work/other.txt"
check "the first reader got nothing more" reader_says "$work/target-1.txt" "$transcript"

# 3. The target closes during the hold: the text is left copied, "Copied" shows, and no keys go
# to the window that has the focus then.
start_reader "$work/target-3.txt"
closed_pid=$reader_pid
focus_moved_on() {
  local pid
  pid=$(focused_pid)
  [ -n "$pid" ] && [ "$pid" != "$closed_pid" ]
}
close_target() {
  kill "$closed_pid"
  wait_until 10 focus_moved_on || die "no window took the focus from the closed one"
}
hold_and_speak close_target
check "the target closed: copied only" log_has "target has gone; copied only"
check "the transcript is on the clipboard" \
  test "$("${as_user[@]}" wl-paste --no-newline)" = "$transcript"
check "and no window got it" sh -c "! grep -q . '$work/other.txt'"
check "the readers before it got nothing more" sh -c \
  "[ \"\$(cat '$work/target-1.txt' '$work/target-2.txt')\" = '$transcript$transcript' ]"

# 4. A desktop shortcut bound to --toggle, run twice.
start_reader "$work/target-4.txt"
toggle_status=0
"${as_user[@]}" "$helper" --toggle || toggle_status=$?
wait_until 10 log_has_count "recording start" "$((recordings + 1))" ||
  die "--toggle did not start a recording"
recordings=$((recordings + 1))
paplay --device=talvane_sink "$work/speech.wav"
"${as_user[@]}" "$helper" --toggle || toggle_status=$?
check "--toggle exits 0" test "$toggle_status" -eq 0
check "--toggle twice: the exact transcript in the foot window" \
  wait_until 20 reader_says "$work/target-4.txt" "$transcript"
kill "$watcher_pid"
check "no window of the utility appeared or took the focus in the dictations before or their labels" \
  sh -c "! grep -q '\"pid\": $helper_pid,' '$work/window-events.json'"

# 5. A desktop with a GlobalShortcuts portal: the utility, started anew on that session bus,
# asks for the shortcut (a lone modifier is no trigger there, so a chord is preferred) and takes
# its signals as press and release.
# The same portal offers RemoteDesktop, which stays unused while wtype can type.
kill -KILL "$helper_pid"
wait "$helper_pid" 2>/dev/null
start_private_bus "$runtime"
mkfifo "$work/portal.in"
"${as_user[@]}" env DBUS_SESSION_BUS_ADDRESS="$bus" "$fake_portal" <"$work/portal.in" \
  >"$work/portal.out" 2>&1 &
pids+=($!)
exec 7>"$work/portal.in"
wait_until 10 grep -q '^ready' "$work/portal.out" || die "the fake portal did not start"

"${as_user[@]}" env DBUS_SESSION_BUS_ADDRESS="$bus" "$helper" 2>>"$work/helper.stderr" &
helper_pid=$!
pids+=("$helper_pid")
wait_until 20 helper_focused || die "the settings window did not open"
start_reader "$work/target-5.txt"
check "the portal is asked for the preferred chord" \
  wait_until 20 grep -q '^bound hold-to-talk preferred_trigger=CTRL+ALT+space$' "$work/portal.out"
check "the log says where the user confirms it" wait_until 10 log_has \
  "GlobalShortcuts portal: asked the desktop for a key for the hold-to-talk shortcut, preferably CTRL+ALT+space; KDE Plasma opens the shortcut's page in System Settings, other desktops show a dialog"
check "the start-up line names both portals; wtype still pastes where it can" log_has \
  "GlobalShortcuts portal yes; RemoteDesktop portal yes; paste by wtype; hold-to-talk by the GlobalShortcuts portal"
check "the RemoteDesktop portal is not asked while wtype can type" \
  sh -c "! grep -q '^select ' '$work/portal.out'"
wait_until 20 log_has "GlobalShortcuts portal: hold to talk with CTRL+ALT+space" ||
  die "the shortcut was not bound"
echo press >&7
wait_until 10 log_has_count "recording start" "$((recordings + 1))" ||
  die "the portal's Activated started no recording"
paplay --device=talvane_sink "$work/speech.wav"
echo release >&7
check "portal press and release: the exact transcript in the foot window" \
  wait_until 20 reader_says "$work/target-5.txt" "$transcript"

# 6. No wtype (as on GNOME, where there is no virtual keyboard): the paste keys go to the
# RemoteDesktop portal, which the utility asks once for the keyboard with the kept restore token.
# The tests' portal only records keys, so its record, not the foot window, shows the paste.
kill -KILL "$helper_pid"
wait "$helper_pid" 2>/dev/null
no_wtype="$work/no-wtype"
mkdir -p "$no_wtype"
for program in /usr/bin/* /bin/*; do
  [ "${program##*/}" = wtype ] || ln -sf "$program" "$no_wtype/"
done
token_file="$(dirname "$log_file")/remote-desktop-token"
"${as_user[@]}" env DBUS_SESSION_BUS_ADDRESS="$bus" PATH="$no_wtype" "$helper" \
  2>>"$work/helper.stderr" &
helper_pid=$!
pids+=("$helper_pid")
wait_until 20 helper_focused || die "the settings window did not open"
start_reader "$work/target-6.txt"
check "without wtype the start-up line names the RemoteDesktop portal as the paste path" \
  wait_until 20 log_has "RemoteDesktop portal yes; paste by the RemoteDesktop portal"
check "the keyboard is asked for with no token the first time, kept until revoked" \
  wait_until 10 grep -q '^select types=1 persist_mode=2 restore_token=$' "$work/portal.out"
check "keyboard control allowed" wait_until 10 log_has "RemoteDesktop portal: keyboard control allowed"
check "the restore token is kept for its owner only" \
  test "$(stat -c %a "$token_file" 2>/dev/null)" = 600
check "the kept token is the portal's" grep -qxF "started restore_token=$(cat "$token_file")" \
  "$work/portal.out"
check "and never reaches the log" sh -c "! grep -qF '$(cat "$token_file")' '$log_file'"
hold_and_speak
terminal_chord="keysym 65507 1;keysym 65505 1;keysym 118 1;keysym 118 0;keysym 65505 0;keysym 65507 0;"
portal_keys() { [ "$(grep '^keysym ' "$work/portal.out" | tr '\n' ';')" = "$terminal_chord" ]; }
check "the terminal's Ctrl+Shift+V reached the portal as keysyms, in order" wait_until 20 portal_keys
check "and the paste is reported" wait_until 10 log_has "pasted: "
exec 7>&-

finish wayland_e2e
