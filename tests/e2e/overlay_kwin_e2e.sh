#!/usr/bin/env bash
# The overlay under KDE Plasma's compositor, run inside desktop_session.sh --audio:
#   overlay_kwin_e2e.sh HELPER MOCK_SERVER TARGET_APP
# A headless KWin (as nobody, on a private session bus) activates every toplevel window that
# appears; a KWin script reports each activation. Two dictations with the tests' target
# application in front, through the commands a desktop shortcut would run, must show the
# overlay's "Listening…", "Transcribing…" and "Copied" (KWin offers no virtual keyboard, so the
# text is only copied) without a single activation of a window of the utility.
set -uo pipefail

helper=$1
mock_server=$2
target_app=$3
work="$DESKTOP_SESSION_DIR/kwin"
kill_signal=KILL
source "$(dirname "$0")/common.sh"
user=nobody
group=nogroup

activations() { sed -n 's/^js: talvane activated //p' "$work/kwin.log" 2>/dev/null; }
show_state() {
  echo "--- helper log"; cat "$log_file" 2>/dev/null
  echo "--- helper stderr"; tail -n 20 "$work/helper.stderr" 2>/dev/null
  echo "--- activations"; activations
  echo "--- kwin log"; grep -v '^js: talvane' "$work/kwin.log" 2>/dev/null | tail -n 20
}

for program in kwin_wayland dbus-daemon dbus-send setpriv paplay; do
  command -v "$program" >/dev/null || die "$program is not installed (scripts/install-deps.sh --tests)"
done

chmod o+x "$DESKTOP_SESSION_DIR"
runtime="$work/runtime"
mkdir -p "$runtime" "$HOME/.config/talvane"
start_mock_server --transcript "Hello from the mock transcription server."
write_config "$server_url"
flite -voice kal16 -t "Hello from the mock transcription server." -o "$work/speech.wav" \
  2>/dev/null || espeak-ng -w "$work/speech.wav" "Hello" || die "cannot synthesise speech"
# The installed KWin carries a file capability, which a process without privileges may not
# take on: a copy without it runs.
cp "$(command -v kwin_wayland)" "$work/kwin_wayland"
chown -R "$user:$group" "$work" "$HOME"
chmod 700 "$runtime"

as_user=(setpriv --reuid="$user" --regid="$group" --clear-groups
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$HOME" XDG_RUNTIME_DIR="$runtime"
  PULSE_SERVER="$PULSE_SERVER" XDG_SESSION_TYPE=wayland NO_AT_BRIDGE=1)
start_private_bus "$runtime"
as_user+=(DBUS_SESSION_BUS_ADDRESS="$bus")

# The scripts' print() reaches KWin's log with these categories on.
"${as_user[@]}" env QT_LOGGING_RULES="js=true;kwin_scripting=true" \
  "$work/kwin_wayland" --virtual --socket wayland-kwin --width 1280 --height 800 \
  >"$work/kwin.log" 2>&1 &
pids+=($!)
# KWin takes its bus name before its objects are there: its scripting is what is waited for.
kwin_scripting() {
  "${as_user[@]}" dbus-send --session --print-reply --dest=org.kde.KWin /Scripting \
    org.freedesktop.DBus.Introspectable.Introspect 2>/dev/null | grep -q 'org.kde.kwin.Scripting'
}
wait_until 30 kwin_scripting || die "KWin did not start"
as_user+=(WAYLAND_DISPLAY=wayland-kwin QT_QPA_PLATFORM=wayland)

run_script() {  # run_script NAME : loads and runs $work/NAME.js in KWin
  chmod 644 "$work/$1.js"
  "${as_user[@]}" dbus-send --session --print-reply --dest=org.kde.KWin /Scripting \
    org.kde.kwin.Scripting.loadScript string:"$work/$1.js" string:"talvane-$1" >/dev/null &&
    "${as_user[@]}" dbus-send --session --print-reply --dest=org.kde.KWin /Scripting \
      org.kde.kwin.Scripting.start >/dev/null
}
# Every activation from now on, as "activated PID", or "activated none" between two windows.
cat >"$work/watch.js" <<'JS'
workspace.clientActivated.connect(function (client) {
  print("talvane activated " + (client ? client.pid : "none"));
});
JS
run_script watch || die "KWin took no script"
last_activated() { [ "$(activations | grep -v none | tail -n 1)" = "$1" ]; }

"${as_user[@]}" "$target_app" "$work/target.txt" >"$work/target.log" 2>&1 &
target_pid=$!
pids+=("$target_pid")
check "the target is activated as it appears" wait_until 20 last_activated "$target_pid"

"${as_user[@]}" "$helper" 2>"$work/helper.stderr" &
helper_pid=$!
pids+=("$helper_pid")
wait_until 20 log_has "server reachable at" || die "the utility did not finish starting"
# Its settings window, which opens at start where no tray shows, is a window the user asked
# for by starting it; the target is brought back in front after it.
wait_until 20 last_activated "$helper_pid" || die "the settings window did not open"
cat >"$work/front.js" <<JS
workspace.clientList().forEach(function (client) {
  if (client.pid == $target_pid)
    workspace.activeClient = client;
});
JS
run_script front || die "KWin took no script"
wait_until 10 last_activated "$target_pid" || die "the target did not come back in front"
before=$(activations | wc -l)

outcomes() { grep -cE '\] (pasted|copied): |\] paste: |\[error\]' "$log_file" 2>/dev/null; }
dictate() {  # dictate N : the Nth dictation, through the commands, until its outcome
  "${as_user[@]}" "$helper" --start
  wait_until 10 log_has_count "recording start" "$1" || die "--start started no recording"
  paplay --device=talvane_sink "$work/speech.wav"
  "${as_user[@]}" "$helper" --stop
  wait_until 20 outcome_reached "$1" || die "no outcome after --stop"
}
log_has_count() { [ "$(log_count "$1")" -ge "$2" ]; }
outcome_reached() { [ "$(outcomes)" -ge "$1" ]; }
# The first "Copied" is shown before the second "Listening…", on the same queue.
dictate 1
dictate 2
check "the overlay is on KWin's overlay layer" sh -c "! grep -qF 'overlay: ' '$log_file'"
check "both were copied" test "$(log_count "copied: ")" -eq 2
check "no window was activated during two dictations and their labels" \
  test "$(activations | wc -l)" -eq "$before"
check "the target is still the active window" last_activated "$target_pid"

finish overlay_kwin_e2e
