#!/usr/bin/env bash
# Dictation through the local transcription server, run inside desktop_session.sh --wm --tray --audio:
#   local_server_e2e.sh HELPER TARGET_APP SERVER
# A sentence spoken by flite into the test microphone while the hotkey is held must come back,
# recognised and tidied by talvane-server, as the text pasted into the target application.
# Prints the words as spoken and as pasted, and the word error rate ("measure: …").
set -uo pipefail

helper=$1
target_app=$2
server=$3

work="$DESKTOP_SESSION_DIR/local-server"
source "$(dirname "$0")/common.sh"
unset TALVANE_SERVER_TOKEN
mkdir -p "$HOME/.config/talvane"
sentence="The weather is nice today so we will walk to the park."

show_state() {
  echo "--- helper log"; cat "$log_file" 2>/dev/null
  echo "--- server log"; cat "$work/server.log" 2>/dev/null
  echo "--- target text: [$(cat "$work/target.txt" 2>/dev/null)]"
}

# Word-level edit distance over the spoken words, letter case and punctuation aside.
word_error_rate() {
  awk -v ref="$1" -v hyp="$2" 'function words(text, out,   n) {
      text = tolower(text); gsub(/[^a-z0-9'\'' ]/, " ", text); return split(text, out, " ") }
    BEGIN {
      n = words(ref, r); m = words(hyp, h)
      for (j = 0; j <= m; j++) d[0, j] = j
      for (i = 1; i <= n; i++) {
        d[i, 0] = i
        for (j = 1; j <= m; j++) {
          best = d[i - 1, j - 1] + (r[i] != h[j])
          if (d[i - 1, j] + 1 < best) best = d[i - 1, j] + 1
          if (d[i, j - 1] + 1 < best) best = d[i, j - 1] + 1
          d[i, j] = best
        }
      }
      printf "%.3f", n ? d[n, m] / n : (m ? 1 : 0)
    }'
}

# The server, as the run command starts it: its own token file, a loopback port.
"$server" --port 0 --token-file "$work/server-token" >"$work/server.out" 2>"$work/server.log" &
pids+=($!)
wait_until 60 grep -q '^listening ' "$work/server.out" || die "the server did not start"
server_url=$(awk '/^listening /{ print $2; exit }' "$work/server.out")
printf '%s\n' "server_url = \"$server_url\"" "api_token = \"$(cat "$work/server-token")\"" \
  'hotkey = "right_control"' 'cleanup = true' 'cleanup_engine = "local"' \
  >"$HOME/.config/talvane/config.toml"

flite -voice kal16 -t "$sentence" -o "$work/speech.wav" || die "flite cannot speak"

start_target

"$helper" 2>"$work/helper.stderr" &
helper_pid=$!
pids+=("$helper_pid")
wait_until 20 log_has "server reachable at" || die "the utility did not reach the server"
sleep 0.5  # the worker and the key monitor come right after the server check

xdotool keydown $right_control
wait_until 5 log_has "recording start" || die "the hotkey did not start a recording"
sleep 0.2
paplay --device=talvane_sink "$work/speech.wav"
sleep 0.3
xdotool keyup $right_control

# Recognition takes a few seconds on a busy machine.
wait_until 60 grep -qE '\] (pasted|copied): |\[error\]' "$log_file" || die "no outcome in the log"
wait_until 5 test -s "$work/target.txt"
pasted=$(cat "$work/target.txt" 2>/dev/null)
rate=$(word_error_rate "$sentence" "$pasted")
echo "measure: spoken   \"$sentence\""
echo "measure: pasted   \"$pasted\""
echo "measure: word error rate $rate"
check "the server recognised one upload, streamed while the key was held" grep -q 'POST /v1/talvane/stream 200 from 127.0.0.1' \
  "$work/server.log"
check "the pasted text is the sentence, give or take a word in five" \
  awk -v r="$rate" 'BEGIN { exit !(r <= 0.2) }'
check "the local clean-up tidied it: a capital first, a full stop last" \
  bash -c '[[ $1 =~ ^[A-Z].*\.$ ]]' _ "$pasted"
check "the clipboard holds the same text" test "$(xclip -o -selection clipboard)" = "$pasted"
check "the server logged no transcript" bash -c "! grep -qi 'weather' '$work/server.log'"
check "the utility still runs" helper_alive

finish local_server
