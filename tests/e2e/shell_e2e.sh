#!/usr/bin/env bash
# One end-to-end scenario of the utility's shell, run inside desktop_session.sh:
#   shell_e2e.sh SCENARIO HELPER TARGET_APP MOCK_SERVER
# Scenarios:
#   welcome  (--wm --audio, with or without --tray) no configuration: the welcome form opens
#            by itself; filling it in and pressing Return makes the next hold-to-talk work
#            without a restart.
#   tray     (--wm --tray --audio) a configured start: the icon docks and no window opens; the
#            menu's Shortcut choice moves the key and saves it; Ctrl+Q ends the utility with
#            status 0.
#   quit_busy (--wm --tray --audio) Quit while the worker waits for a slow server: the utility
#            still ends at once with status 0 and nothing on standard error.
# Screenshots are saved into the current folder for review, never compared.
set -uo pipefail

scenario=$1
helper=$2
target_app=$3
mock_server=$4

shots=$PWD
work="$DESKTOP_SESSION_DIR/e2e"
source "$(dirname "$0")/common.sh"
transcript="Hello from the mock transcription server."

show_state() {
  echo "--- helper log"; cat "$log_file" 2>/dev/null
  echo "--- helper stderr"; cat "$work/helper.stderr" 2>/dev/null
  echo "--- configuration"; cat "$config_file" 2>/dev/null
  echo "--- target text: [$(target_text)]"
}

config_has() { grep -qxF -- "$1" "$config_file" 2>/dev/null; }
helper_in_front() { [ "$(active_pid)" = "$helper_pid" ]; }
# The utility's visible windows but the tray icon's own (the overlay is hidden while nothing is
# recorded).
helper_windows() {
  local w WINDOW X Y WIDTH HEIGHT SCREEN
  for w in $(xdotool search --onlyvisible --pid "$helper_pid" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$WIDTH" -gt 64 ] && echo "$w"
  done
}
some_helper_window() { [ -n "$(helper_windows)" ]; }
# Clicks the middle of the utility's icon in the tray.
click_tray_icon() {
  local w WINDOW X Y WIDTH HEIGHT SCREEN
  for w in $(xdotool search --onlyvisible --pid "$helper_pid" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" -le 64 ]; then
      xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
      return 0
    fi
  done
  return 1
}
no_helper_window() { [ -z "$(helper_windows)" ]; }
screenshot() { import -window root "$shots/shell_e2e_$1.png"; }

start_mock() {  # start_mock [options…]: sets server_url
  "$mock_server" --wav-dir "$work/wavs" --transcript "$transcript" "$@" >"$work/mock.out" 2>&1 &
  pids+=($!)
  wait_until 10 grep -q '^listening ' "$work/mock.out" || die "the mock server did not start"
  server_url=$(awk '/^listening /{ print $2; exit }' "$work/mock.out")
}

start_helper() {
  "$helper" 2>"$work/helper.stderr" &
  helper_pid=$!
  pids+=("$helper_pid")
  wait_until 20 log_has "menu bar ready" || die "the menu was not built"
}

make_speech() {
  flite -voice kal16 -t "$transcript" -o "$work/speech.wav" 2>/dev/null ||
    espeak-ng -w "$work/speech.wav" "$transcript" || die "cannot synthesise speech"
}

# Holds the hotkey while the speech plays into the test microphone, and lets go.
hold_and_speak() {
  xdotool keydown $right_control
  wait_until 5 log_has "recording start" || die "the hotkey did not start a recording"
  sleep 0.2
  paplay --device=talvane_sink "$work/speech.wav"
  sleep 0.2
  xdotool keyup $right_control
}

case "$scenario" in
  welcome)
    start_mock
    make_speech
    start_target
    start_helper
    if xdotool search --onlyvisible --class trayer >/dev/null; then
      check "a tray: no warning" bash -c "! grep -qF 'no system tray' '$log_file'"
    else
      check "no tray: a warning" log_has "no system tray on this desktop"
    fi
    check "the welcome form opens by itself" wait_until 10 helper_in_front
    screenshot welcome
    # The token field has the focus first; the server field comes before it in the tab order.
    xdotool type --delay 20 "e2e-token"
    xdotool key shift+Tab ctrl+a
    xdotool type --delay 20 "$server_url"
    xdotool key Return
    check "the form closes" wait_until 10 no_helper_window
    check "the server is saved" config_has "server_url = \"$server_url\""
    check "the token is saved" config_has 'api_token = "e2e-token"'
    xdotool windowactivate --sync "$(xdotool search --pid "$target_pid" | head -n 1)" 2>/dev/null
    wait_until 10 target_in_front || die "the target application is not in front again"
    hold_and_speak
    check "the next hold-to-talk works without a restart" wait_until 20 target_says "$transcript"
    check "the utility still runs" helper_alive
    ;;
  tray)
    start_mock
    mkdir -p "$(dirname "$config_file")"
    printf 'server_url = "%s"\napi_token = "e2e-token"\nhotkey = "right_control"\n' \
      "$server_url" >"$config_file"
    xdotool search --onlyvisible --class trayer >/dev/null || die "no tray in this desktop"
    start_helper
    check "a tray: no warning" bash -c "! grep -qF 'no system tray' '$log_file'"
    sleep 1
    check "a tray: no window opens" no_helper_window
    check "the icon is in the tray" wait_until 10 click_tray_icon
    check "a click on the icon opens the menu" wait_until 5 some_helper_window
    sleep 0.3
    screenshot tray_menu
    # The title is disabled: Down lands on "Shortcut"; Right opens it on "Left Control".
    xdotool key Down Right Down Down Return
    check "the Shortcut choice is saved" wait_until 5 config_has 'hotkey = "left_option"'
    check "and logged" log_has "hold Left Option"
    click_tray_icon
    wait_until 5 some_helper_window || die "the menu did not open again"
    xdotool key ctrl+q
    if wait_until 10 bash -c "! kill -0 $helper_pid 2>/dev/null"; then
      wait "$helper_pid"
      status=$?
      check "Ctrl+Q ends the utility with status 0" test "$status" = 0
    else
      check "Ctrl+Q ends the utility" false
    fi
    check "nothing on standard error" test ! -s "$work/helper.stderr"
    ;;
  quit_busy)
    start_mock --fail slow:5000
    mkdir -p "$(dirname "$config_file")"
    printf 'server_url = "%s"\napi_token = "e2e-token"\nhotkey = "right_control"\n' \
      "$server_url" >"$config_file"
    make_speech
    start_target
    start_helper
    hold_and_speak
    wait_until 10 grep -q '^POST .*/v1/talvane' "$work/mock.out" ||
      die "the upload did not reach the server"
    check "the icon is in the tray" wait_until 10 click_tray_icon
    wait_until 5 some_helper_window || die "the menu did not open"
    t_quit=$SECONDS
    xdotool key ctrl+q
    if wait_until 5 bash -c "! kill -0 $helper_pid 2>/dev/null"; then
      wait "$helper_pid"
      status=$?
      check "Quit during an upload ends the utility with status 0" test "$status" = 0
      check "without waiting for the upload" test $((SECONDS - t_quit)) -lt 4
    else
      check "Quit during an upload ends the utility" false
    fi
    check "nothing on standard error" test ! -s "$work/helper.stderr"
    check "the log holds everything up to the quit" log_has "recording stop"
    check "the quit came while the upload was waiting" bash -c "! grep -qF 'pasted: ' '$log_file'"
    ;;
  *)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac

finish "$scenario"
