#!/usr/bin/env bash
# The utility owning its bundled server, run inside desktop_session.sh --wm --tray --audio:
#   bundled_server_e2e.sh HELPER TARGET_APP
# HELPER is a build's talvane-helper, which finds talvane-server in the build tree. In one
# desktop, in order:
#   1. The first start after the run command's first configuration (scripts/first-config.sh):
#      the welcome form opens prefilled (screenshot kept in the current folder) while the
#      utility starts the server by itself; Return ("Get Started") closes it and dictation works.
#   2. The server killed while idle is started again, and the next dictation works.
#   3. SIGTERM, the Quit path, ends the utility and stops its server.
#   4. The autostart entry's Exec line, run as written from another folder, starts the utility,
#      which starts the server again, and dictation works.
set -uo pipefail

helper=$1
target_app=$2

shots=$PWD
work="$DESKTOP_SESSION_DIR/bundled"
source "$(dirname "$0")/common.sh"
unset TALVANE_SERVER_TOKEN
scripts_dir="$(cd "$(dirname "$0")/../../scripts" && pwd)"
server_log="$HOME/.local/state/talvane/talvane-server.log"
autostart="$HOME/.config/autostart/talvane-helper.desktop"
sentence="The weather is nice today."

show_state() {
  echo "--- helper log"; cat "$log_file" 2>/dev/null
  echo "--- helper stderr"; cat "$work/helper.stderr" 2>/dev/null
  echo "--- server log (last 30 lines)"; tail -n 30 "$server_log" 2>/dev/null
  echo "--- configuration"; cat "$config_file" 2>/dev/null
  echo "--- target text: [$(target_text)]"
}

helper_in_front() { [ "$(active_pid)" = "$helper_pid" ]; }
server_child() { pgrep -x -P "$helper_pid" talvane-server; }
# Ended, or ended and not yet reaped by whoever inherited it.
gone() { ! kill -0 "$1" 2>/dev/null || [ "$(ps -o stat= -p "$1" 2>/dev/null | cut -c1)" = Z ]; }
outcomes() { grep -cE '\] (pasted|copied): |\[error\]' "$log_file" 2>/dev/null; }
more_outcomes_than() { [ "$(outcomes)" -gt "$1" ]; }
bring_target_back() {
  xdotool windowactivate --sync "$(xdotool search --pid "$target_pid" | head -n 1)" 2>/dev/null
  wait_until 10 target_in_front || die "the target application is not in front again"
}

# dictate WHAT: holds the hotkey while the sentence plays into the test microphone; checks that
# recognised text lands in the target.
dictate() {
  local before count
  before=$(target_text)
  count=$(outcomes)
  xdotool keydown $right_control
  wait_until 5 log_has "recording start" || die "the hotkey did not start a recording ($1)"
  sleep 0.2
  paplay --device=talvane_sink "$work/speech.wav"
  sleep 0.3
  xdotool keyup $right_control
  wait_until 60 more_outcomes_than "$count" || die "no outcome in the log ($1)"
  wait_until 5 bash -c '[ "$(cat "$0" 2>/dev/null)" != "$1" ]' "$work/target.txt" "$before"
  local after pasted
  after=$(target_text)
  pasted=${after#"$before"}
  echo "measure: $1 pasted \"$pasted\""
  check "$1: recognised text lands, tidied by the local clean-up" \
    bash -c '[[ $1 =~ ^[A-Z].*\.$ ]]' _ "$pasted"
}

# 1. The run command's first configuration, then the utility alone.
python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' \
  >"$work/port" || die "no free port"
port=$(cat "$work/port")
bash "$scripts_dir/first-config.sh" "$port" >/dev/null || die "first-config.sh failed"
# "Open at login" ticked, as a user would: the autostart entry is written at start-up.
sed -i 's/^launch_at_login = false$/launch_at_login = true/' "$config_file"
flite -voice kal16 -t "$sentence" -o "$work/speech.wav" || die "flite cannot speak"
start_target

"$helper" 2>"$work/helper.stderr" &
helper_pid=$!
pids+=("$helper_pid")
check "the welcome form opens by itself" wait_until 20 helper_in_front
sleep 0.5
import -window root "$shots/bundled_server_e2e_welcome.png"
check "the welcome marker is used once" test ! -e "$HOME/.config/talvane/show-welcome"
check "the utility starts the bundled server itself" \
  wait_until 60 log_has "talvane-server listening on port $port"
xdotool key Return
check "Get Started saves the prefilled values" \
  wait_until 10 log_has "settings saved server http://127.0.0.1:$port hold right_control ready true"
bring_target_back
dictate "first start"

# 2. The server dies while idle.
first_server=$(server_child) || die "no talvane-server child"
kill -KILL "$first_server"
check "the death is logged" wait_until 10 log_has "talvane-server stopped unexpectedly"
check "the server is started again" \
  wait_until 60 bash -c '[ "$(grep -cF "talvane-server listening on port $1" "$2")" -ge 2 ]' _ \
  "$port" "$log_file"
dictate "after a restart"

# 3. Quit, through the signal a session's end sends.
second_server=$(server_child) || die "no talvane-server child after the restart"
kill -TERM "$helper_pid"
check "SIGTERM ends the utility" wait_until 15 gone "$helper_pid"
wait "$helper_pid"
check "with status 0" test $? = 0
check "and stops its server" wait_until 5 gone "$second_server"
check "the log says so" log_has "talvane-server stopped"

# 4. The autostart entry, as a session starts it.
check "the autostart entry exists" test -s "$autostart"
exec_line=$(sed -n 's/^Exec=//p' "$autostart")
(cd / && exec sh -c "exec $exec_line" 2>>"$work/helper.stderr") &
helper_pid=$!
pids+=("$helper_pid")
check "the utility started from the autostart entry starts the server" \
  wait_until 60 bash -c '[ "$(grep -cF "talvane-server listening on port $1" "$2")" -ge 3 ]' _ \
  "$port" "$log_file"
check "no welcome form the second time" \
  test -z "$(xdotool search --all --onlyvisible --pid "$helper_pid" --name Welcome 2>/dev/null)"
bring_target_back
dictate "autostart"
third_server=$(server_child)
# 5. The utility killed outright (a crash, a session torn down): its server does not stay.
kill -KILL "$helper_pid"
wait_until 15 gone "$helper_pid"
check "its server stops with it" wait_until 10 gone "$third_server"
check "the server's log says why" grep -qF "standard input ended" "$server_log"
check "the server's log is owner-only" test "$(stat -c %a "$server_log")" = 600

finish bundled_server
