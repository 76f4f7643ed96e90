#!/usr/bin/env bash
# One end-to-end scenario of the utility's shell, run inside desktop_session.sh:
#   shell_e2e.sh SCENARIO HELPER TARGET_APP MOCK_SERVER CLIPBOARD_MANAGER
# Scenarios:
#   welcome  (--wm --audio, with or without --tray) no configuration: the welcome form opens
#            by itself; filling it in and pressing Return makes the next hold-to-talk work
#            without a restart. Without a tray, another start opens the window again and its
#            Menu button's Quit ends the utility.
#   tray     (--wm --tray --audio) a configured start: the icon docks and no window opens; the
#            menu's Shortcut choice moves the key and saves it; Ctrl+Q ends the utility with
#            status 0.
#   quit_busy (--wm --tray --audio) Quit while the worker waits for a slow server: the utility
#            still ends at once with status 0 and nothing on standard error.
#   clipboard_kept (--wm --tray --audio) with a clipboard manager running: the dictated text
#            stays on the clipboard after Quit, and after SIGTERM (as at logout).
# Screenshots are saved into the current folder for review, never compared.
set -uo pipefail

scenario=$1
helper=$2
target_app=$3
mock_server=$4
clipboard_manager=$5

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
  start_mock_server --wav-dir "$work/wavs" --transcript "$transcript" "$@"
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
    if ! xdotool search --onlyvisible --class trayer >/dev/null; then
      # No tray: another start brings the window back, and its Menu button reaches Quit.
      timeout 20 "$helper" 2>/dev/null
      check "no tray: another start opens the window again" wait_until 10 some_helper_window
      window=$(xdotool search --onlyvisible --name '^Talvane Settings$' | head -n 1)
      [ -n "$window" ] || die "no settings window"
      # The menu: another window of the utility, taller than the overlay's pill.
      menu_window() {
        local w WINDOW X Y WIDTH HEIGHT SCREEN
        for w in $(helper_windows); do
          eval "$(xdotool getwindowgeometry --shell "$w")"
          [ "$w" != "$window" ] && [ "$HEIGHT" -gt 100 ] && echo "$w"
        done
      }
      menu_open() { [ -n "$(menu_window)" ]; }
      # The Menu button, left of the closing button at the window's foot; again if a busy
      # desktop dropped the click.
      eval "$(xdotool getwindowgeometry --shell "$window")"
      for _ in 1 2 3; do
        xdotool mousemove --window "$window" $((WIDTH - 177)) $((HEIGHT - 37)) click 1
        wait_until 5 menu_open && break
      done
      menu_open || { screenshot no_tray_menu; die "the window's menu did not open"; }
      screenshot no_tray_menu
      # Quit is the last item: a click there, which needs no keyboard focus in the menu.
      menu=$(menu_window | head -n 1)
      eval "$(xdotool getwindowgeometry --shell "$menu")"
      xdotool mousemove --window "$menu" $((WIDTH / 2)) $((HEIGHT - 10)) click 1
      if wait_until 10 bash -c "! kill -0 $helper_pid 2>/dev/null"; then
        wait "$helper_pid"
        status=$?
        check "no tray: Quit from the window's menu ends the utility with status 0" test "$status" = 0
      else
        check "no tray: Quit from the window's menu ends the utility" false
      fi
    fi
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
  clipboard_kept)
    "$clipboard_manager" >"$work/manager.out" 2>&1 &
    pids+=($!)
    wait_until 10 grep -qx ready "$work/manager.out" || die "the clipboard manager did not start"
    start_mock
    mkdir -p "$(dirname "$config_file")"
    printf 'server_url = "%s"\napi_token = "e2e-token"\nhotkey = "right_control"\n' \
      "$server_url" >"$config_file"
    make_speech
    start_target
    saved_count() { grep -c '^saved ' "$work/manager.out"; }
    log_count_reaches() { [ "$(log_count "$1")" -ge "$2" ]; }
    clipboard_says() { [ "$(timeout 5 xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }
    round=0
    for ending in quit term; do
      round=$((round + 1))
      if [ "$round" -gt 1 ]; then
        # Someone else's text in between, so that only a new handover can bring ours back.
        printf 'not the dictation' | xclip -i -selection clipboard
        wait_until 5 clipboard_says "not the dictation" || die "xclip did not take the clipboard"
        "$helper" 2>"$work/helper.stderr" &
        helper_pid=$!
        pids+=("$helper_pid")
        wait_until 20 log_count_reaches "menu bar ready" "$round" || die "no menu in round $round"
      else
        start_helper
      fi
      xdotool windowactivate --sync "$(xdotool search --pid "$target_pid" | head -n 1)" 2>/dev/null
      wait_until 10 target_in_front || die "the target application is not in front"
      xdotool keydown $right_control
      wait_until 5 log_count_reaches "recording start" "$round" || die "no recording in round $round"
      paplay --device=talvane_sink "$work/speech.wav"
      xdotool keyup $right_control
      wait_until 20 log_count_reaches "pasted: " "$round" || die "nothing pasted in round $round"
      check "$ending: the dictation is on the clipboard" clipboard_says "$transcript"
      if [ "$ending" = quit ]; then
        click_tray_icon || die "no icon in the tray"
        wait_until 5 some_helper_window || die "the menu did not open"
        xdotool key ctrl+q
        expected=0
      else
        kill -TERM "$helper_pid"
        expected=0
      fi
      if wait_until 10 bash -c "! kill -0 $helper_pid 2>/dev/null"; then
        wait "$helper_pid"
        status=$?
        check "$ending: the utility ends with status $expected (was $status)" test "$status" = "$expected"
      else
        check "$ending: the utility ends" false
      fi
      check "$ending: the manager took the clipboard" test "$(saved_count)" = "$round"
      check "$ending: the dictation is still on the clipboard" clipboard_says "$transcript"
      check "$ending: the log says so" \
        test "$(log_count "the clipboard manager took the clipboard")" = "$round"
      check "$ending: nothing on standard error" test ! -s "$work/helper.stderr"
    done
    ;;
  *)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac

finish "$scenario"
