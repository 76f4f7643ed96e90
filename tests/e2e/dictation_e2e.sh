#!/usr/bin/env bash
# One end-to-end scenario of the real utility, run inside desktop_session.sh --wm --audio:
#   dictation_e2e.sh SCENARIO HELPER TARGET_APP MOCK_SERVER
# Scenarios: dictation, letter_cancels, short_tap, server_down, overlay_listening, unconfigured,
# mic_failed, busy, wrong_app, retry.
# Each (but unconfigured, which has no configuration file) gets a fresh home with its own configuration (server_url, api_token, hotkey
# right_control), a mock transcription server on a free port, and the target application in
# front. Measurements are printed as "measure: …" lines, never checked.
set -uo pipefail

scenario=$1
helper=$2
target_app=$3
mock_server=$4
work="$DESKTOP_SESSION_DIR/e2e"
source "$(dirname "$0")/common.sh"
mkdir -p "$HOME/.config/talvane"
transcript="Hello from the mock transcription server."

show_state() {
  echo "--- helper log"; cat "$log_file" 2>/dev/null
  echo "--- mock server"; cat "$work/mock.out" 2>/dev/null
  echo "--- target text: [$(target_text)]"
  echo "--- target keys: [$(tr '\n' ' ' <"$work/target.txt.keys" 2>/dev/null)]"
}

# A function, so that each retry of wait_until counts again.
captured_more_than() { [ "$(grep -c "captured " "$log_file")" -gt "$1" ]; }
pastes_logged() { [ "$(grep -c '\] pasted: ' "$log_file")" -ge "$1" ]; }
uploads() { grep -c '^POST .*/v1/talvane' "$work/mock.out" 2>/dev/null; }
log_time() {  # the timestamp of the first log line containing TEXT, in seconds since the epoch
  local stamp
  stamp=$(grep -F -- "$1" "$log_file" | head -n 1 | sed -E 's/^\[([^]]+)\].*/\1/')
  [ -n "$stamp" ] || return 1
  date -d "$stamp" +%s.%N
}

start_mock() {  # start_mock [options…]: sets server_url
  start_mock_server --wav-dir "$work/wavs" --transcript "$transcript" "$@"
}

start_helper() {
  "$helper" 2>"$work/helper.stderr" &
  helper_pid=$!
  pids+=("$helper_pid")
  wait_until 20 log_has "server reachable at" || wait_until 1 log_has "server not reachable" ||
    die "the utility did not finish starting"
  # The worker and the key monitor come right after the server check.
  sleep 0.5
}

make_speech() {
  flite -voice kal16 -t "$transcript" -o "$work/speech.wav" 2>/dev/null ||
    espeak-ng -w "$work/speech.wav" "$transcript" || die "cannot synthesise speech"
  speech_seconds=$(soxi -D "$work/speech.wav")
}

# Presses the hotkey and waits until the utility has started recording.
press_hotkey() {
  xdotool keydown $right_control
  wait_until 5 log_has "recording start" || die "the hotkey did not start a recording"
}

# Holds the hotkey while the speech plays into the test microphone.
hold_and_speak() {
  t_down=$(now)
  press_hotkey
  sleep 0.2
  paplay --device=talvane_sink "$work/speech.wav"
  sleep 0.2
  t_up=$(now)
  xdotool keyup $right_control
}

test_active_pid() { [ "$(active_pid)" = "$1" ]; }

wait_for_outcome() {
  wait_until 20 grep -qE '\] (pasted|copied): |\] paste: |\[error\]' "$log_file"
}

in_order() {  # in_order TEXT… : each text appears in the log, on later lines than the one before
  local last=0 n
  for text in "$@"; do
    n=$(grep -nF -- "$text" "$log_file" | awk -F: -v after="$last" '$1 > after { print $1; exit }')
    [ -n "$n" ] || { echo "  not found after line $last: $text"; return 1; }
    last=$n
  done
}

wav_ok() {  # 16 kHz mono, about as long as the speech (the key is held 0.4 s longer)
  local wav rate channels seconds
  wav=$(ls "$work"/wavs/upload-*.wav 2>/dev/null | head -n 1)
  [ -n "$wav" ] || return 1
  rate=$(soxi -r "$wav")
  channels=$(soxi -c "$wav")
  seconds=$(soxi -D "$wav")
  echo "  upload: $rate Hz, $channels ch, $seconds s (speech $speech_seconds s)"
  [ "$rate" = 16000 ] && [ "$channels" = 1 ] &&
    awk -v s="$seconds" -v p="$speech_seconds" 'BEGIN { exit !(s >= p - 0.25 && s <= p + 2) }'
}

# The overlay on screen: the dark pill is 200×34 with its lower edge 28 pixels above the bottom
# of the 1280×800 screen, centred, with white text in it; outside it the backdrop shows.
set_backdrop() {
  convert -size 16x16 'xc:#3a6ea5' "$work/backdrop.png"
  display -window root "$work/backdrop.png" 2>/dev/null
  true
}
screenshot() { import -window root "$work/$1.png"; }
pill_ok() {
  local shot="$work/$1.png" box
  # Bounding box of the dark pixels around the bottom centre, and the bright pixels inside.
  box=$(convert "$shot" -crop 400x120+440+680 +repage -depth 8 txt:- | awk -F'[,: ()]+' '
    NR > 1 {
      x = $1 + 440; y = $2 + 680; r = $3; g = $4; b = $5
      if (r < 70 && g < 70 && b < 70) {
        if (n == 0) { x0 = x; x1 = x; y0 = y; y1 = y }
        if (x < x0) x0 = x
        if (x > x1) x1 = x
        if (y < y0) y0 = y
        if (y > y1) y1 = y
        n++
      }
      if (r > 200 && g > 200 && b > 200 && x >= 548 && x < 732 && y >= 747 && y < 765) bright++
    }
    END { printf "%d %d %d %d %d %d", n, x0, y0, x1, y1, bright }')
  read -r dark x0 y0 x1 y1 bright <<<"$box"
  echo "  pill: dark pixels $dark in x $x0..$x1 y $y0..$y1, text pixels $bright"
  [ "$dark" -gt 4000 ] && [ "$bright" -gt 20 ] &&
    awk -v a="$x0" -v b="$y0" -v c="$x1" -v d="$y1" \
      'function near(v, w) { return v - w <= 2 && w - v <= 2 }
       BEGIN { exit !(near(a, 540) && near(b, 738) && near(c, 739) && near(d, 771)) }'
}

shows_pill() {  # a timed message is up for 900 ms: take shots for 2.5 s, then look at them
  local i end
  end=$(awk -v t="$(now)" 'BEGIN { printf "%.3f", t + 2.5 }')
  for ((i = 0; i < 20; i++)); do
    screenshot "$1-$i"
    awk -v t="$(now)" -v e="$end" 'BEGIN { exit !(t < e) }' || break
  done
  for shot in "$work/$1"-*.png; do
    pill_ok "$(basename "$shot" .png)" && return 0
  done
  return 1
}

measure_idle() {  # CPU over 5 s and resident memory of the running utility
  local t0 t1 rss
  t0=$(awk '{ print $14 + $15 }' "/proc/$helper_pid/stat")
  sleep 5
  t1=$(awk '{ print $14 + $15 }' "/proc/$helper_pid/stat")
  rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$helper_pid/status")
  echo "measure: idle CPU $(awk -v d=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%.2f", d / hz / 5 * 100 }') % over 5 s, resident memory $((rss / 1024)) MiB"
}

set_backdrop
case "$scenario" in
  dictation)
    start_mock
    write_config "$server_url"
    make_speech
    start_target
    start_helper
    check "start-up: summary, Accessibility, then the server check" in_order \
      "hold Right Control" "ready true" "Accessibility API reachable" "server reachable at"
    measure_idle
    hold_and_speak
    wait_for_outcome || die "no outcome in the log"
    check "one upload" test "$(uploads)" = 1
    check "the upload is a 16 kHz mono WAV as long as the speech" wav_ok
    check "the target holds the transcript" wait_until 5 target_says "$transcript"
    check "the clipboard holds the transcript" \
      test "$(xclip -o -selection clipboard)" = "$transcript"
    check "the log tells the road in order" in_order "recording start" "recording stop" \
      "captured " "wav " "stt " "pasted: \"$transcript\""
    check "the utility still runs" helper_alive
    # Measurements. The text lands with the V key, after the fixed pauses between the keys
    # (20 and 15 ms); delivery's other waits end when the focus and the clipboard are settled.
    t_text=$(stat -c %.9Y "$work/target.txt")
    if t_start=$(log_time "recording start") && t_stop=$(log_time "recording stop"); then
      wav=$(ls "$work"/wavs/upload-*.wav | head -n 1)
      echo "measure: key-down to \"recording start\" $(ms_between "$t_down" "$t_start") ms;" \
        "key-down to first captured sample ≈ $(awk -v d="$t_down" -v s="$t_stop" \
        -v w="$(soxi -D "$wav")" 'BEGIN { printf "%.0f", (s - d - w) * 1000 }') ms" \
        "(key-down to capture stop less the recording's length; log times to the ms)"
    fi
    echo "measure: release to text in target $(ms_between "$t_up" "$t_text") ms," \
      "less 35 ms of fixed pauses: $(($(ms_between "$t_up" "$t_text") - 35)) ms"
    if t_stop=$(log_time "recording stop"); then
      echo "measure: \"recording stop\" logged to text in target, less the fixed pauses:" \
        "$(($(ms_between "$t_stop" "$t_text") - 35)) ms (without xdotool's own start-up)"
    fi
    if t_post=$(log_time "posting the paste keys"); then
      echo "measure: \"posting the paste keys\" logged to text in target, less the 35 ms between the" \
        "keys: $(($(ms_between "$t_post" "$t_text") - 35)) ms (X connection, XTest, target)"
    fi
    grep -E "recording stop|captured|wav |stt |activate|posting|pasted" "$log_file" |
      sed 's/^/  /'
    measure_idle
    ;;
  letter_cancels)
    start_mock
    write_config "$server_url"
    start_target
    start_helper
    press_hotkey
    sleep 0.3
    xdotool key c
    sleep 0.3
    xdotool keyup $right_control
    sleep 1.5
    # With Control held the letter arrives as Ctrl+C: the utility swallowed nothing.
    check "the letter reached the target" grep -qx "Ctrl+C" "$work/target.txt.keys"
    check "the hold was cancelled" in_order "recording start" "cancel; other key 8" \
      "recording cancel"
    check "the release sent nothing" bash -c "! grep -qF 'recording stop' '$log_file'"
    check "nothing was uploaded" test "$(uploads)" = 0
    check "the utility still runs" helper_alive
    ;;
  short_tap)
    start_mock
    write_config "$server_url"
    start_target
    start_helper
    # The utility judges a tap by the samples it got between its start and its stop; on a busy
    # machine the release can reach it late. So up to three taps: the first that it saw as
    # short must send nothing.
    short_seen=0
    for attempt in 1 2 3; do
      taps_before=$(grep -c "captured " "$log_file")
      uploads_before=$(uploads)
      xdotool keydown $right_control keyup $right_control
      wait_until 5 captured_more_than "$taps_before" ||
        die "the tap did not reach the worker"
      sleep 1
      read -r samples rate < <(grep "captured " "$log_file" | tail -n 1 |
        sed -E 's/.*captured ([0-9]+) samples @ ([0-9]+) Hz.*/\1 \2/')
      if [ "$samples" -lt $((rate / 10)) ]; then
        short_seen=1
        check "a tap of $samples samples @ $rate Hz uploads nothing" \
          test "$(uploads)" = "$uploads_before"
        break
      fi
      echo "  tap $attempt lasted $samples samples @ $rate Hz here (machine busy); again"
      wait_for_outcome
      sleep 1
    done
    check "a tap was seen as shorter than a tenth of a second" test "$short_seen" = 1
    check "nothing followed it in the log" bash -c "tail -n 1 '$log_file' | grep -qF 'captured '"
    check "the utility still runs" helper_alive
    ;;
  server_down)
    start_mock
    kill "$mock_pid"
    wait "$mock_pid" 2>/dev/null
    write_config "$server_url"  # nothing listens there any more
    make_speech
    start_target
    "$helper" 2>"$work/helper.stderr" &
    helper_pid=$!
    pids+=("$helper_pid")
    wait_until 20 log_has "server not reachable: " || die "no warning about the server"
    check "\"No server\" shows at start-up" shows_pill no_server_startup
    sleep 1.5
    hold_and_speak
    wait_until 20 grep -q '\[error\]' "$log_file" || die "no error after the upload"
    check "the failed upload shows \"No server\"" shows_pill no_server_upload
    check "the error is in the log" in_order "server not reachable: " "recording stop" \
      "talvane request failed"
    check "the utility still runs" helper_alive
    ;;
  overlay_listening)
    start_mock
    write_config "$server_url"
    start_target
    start_helper
    press_hotkey
    sleep 0.4
    check "\"Listening…\" shows as a pill at the bottom centre" shows_pill listening
    check "the focus stays in the target" target_in_front
    xdotool key Escape  # cancels, so nothing is uploaded
    xdotool keyup $right_control
    check "the utility still runs" helper_alive
    ;;
  unconfigured)
    # No configuration file: no server check at start-up, and a press opens the welcome form
    # instead of recording.
    start_target
    "$helper" 2>"$work/helper.stderr" &
    helper_pid=$!
    pids+=("$helper_pid")
    wait_until 20 log_has "Accessibility API reachable" || die "the utility did not start"
    # The key monitor comes last and logs nothing: press until the press is seen.
    for attempt in 1 2 3 4 5; do
      xdotool keydown $right_control keyup $right_control
      wait_until 2 log_has "(first_run=true)" && break
    done
    check "a press asks for the welcome form" log_has "(first_run=true)"
    # One long press with letters typed and repeated while it is down asks once more, not
    # once per key event.
    asked_before=$(grep -cF "(first_run=true)" "$log_file")
    xdotool keydown $right_control
    sleep 0.2
    xdotool key --delay 50 c c c
    xdotool keydown c
    sleep 0.8
    xdotool keyup c keyup $right_control
    sleep 1
    check "a long press asks once" \
      test "$(grep -cF "(first_run=true)" "$log_file")" = $((asked_before + 1))
    check "the summary says not ready" log_has "ready false"
    check "no server check was made" bash -c "! grep -qE 'server (not )?reachable' '$log_file'"
    check "nothing was recorded" bash -c "! grep -qF 'recording start' '$log_file'"
    check "the utility still runs" helper_alive
    ;;
  mic_failed)
    # The speakers' monitor as the default source is no microphone: the capture cannot start.
    pactl set-default-source talvane_sink.monitor || die "cannot change the default source"
    start_mock
    write_config "$server_url"
    make_speech
    start_target
    start_helper
    hold_and_speak
    wait_until 5 log_has "nothing recorded: " || die "the release was not handled"
    check "\"Mic failed\" shows after the release" shows_pill mic_failed
    check "the log tells why nothing came" in_order "recording start" "mic: no microphone" \
      "recording stop" "nothing recorded: the microphone did not start"
    check "no request reached the server" test "$(uploads)" = 0
    check "nothing was pasted" test -z "$(target_text)"
    check "the utility still runs" helper_alive
    ;;
  busy)
    # The server takes 3 s to answer; a second press meanwhile is turned away openly.
    start_mock --fail slow:3000
    write_config "$server_url"
    make_speech
    start_target
    start_helper
    hold_and_speak
    wait_until 10 log_has "wav " || die "the first recording was not uploaded"
    sleep 0.3
    xdotool keydown $right_control
    sleep 0.5
    xdotool keyup $right_control
    wait_for_outcome || die "no outcome in the log"
    sleep 1.5
    check "the second press was not taken, and said so" in_order "recording stop" "wav " \
      "busy; recording not taken" "pasted: "
    check "one recording, one upload" test "$(grep -cF "recording start" "$log_file")" = 1 -a \
      "$(uploads)" = 1
    check "the utility still runs" helper_alive
    ;;
  wrong_app)
    # From "Transcribing…" on, another application keeps taking the focus back: it gets
    # nothing, and the transcript stays on the clipboard.
    start_mock --fail slow:2500
    write_config "$server_url"
    make_speech
    start_target
    start_helper
    hold_and_speak
    wait_until 10 log_has "recording stop" || die "the release was not handled"
    "$target_app" "$work/keeper.txt" --keep-focus &
    keeper_pid=$!
    pids+=("$keeper_pid")
    wait_until 10 test_active_pid "$keeper_pid" ||
      die "the focus-keeping window did not come to the front"
    wait_for_outcome || die "no outcome in the log"
    check "the delivery said why it only copied" \
      log_has "\"talvane_focus_keeper\" has the focus instead of \"talvane_target_app\"; copied only"
    check "the outcome is \"Copied\"" log_has "copied: \"$transcript\""
    check "\"Copied\" shows as a pill" shows_pill copied
    check "the clipboard holds the transcript" \
      test "$(xclip -o -selection clipboard)" = "$transcript"
    sleep 0.5
    check "the focus-keeping window got no text" test -z "$(cat "$work/keeper.txt" 2>/dev/null)"
    check "the focus-keeping window got no keys" test ! -s "$work/keeper.txt.keys"
    check "the target got nothing either" test -z "$(target_text)"
    check "the utility still runs" helper_alive
    ;;
  retry)
    # The server is down for the dictation: the recording is kept, owner-only. Once the server
    # is back, `--retry` uploads the very same recording and pastes its exact words, and the
    # file goes; `--paste-last` then pastes them again without another upload.
    start_mock
    port=${server_url##*:}
    kill "$mock_pid"
    wait "$mock_pid" 2>/dev/null
    write_config "$server_url"
    make_speech
    start_target
    "$helper" 2>"$work/helper.stderr" &
    helper_pid=$!
    pids+=("$helper_pid")
    wait_until 20 log_has "server not reachable: " || die "the utility did not finish starting"
    sleep 0.5
    hold_and_speak
    wait_until 20 log_has "kept for a retry: " || die "the failed recording was not kept"
    kept_dir="$HOME/.local/state/talvane/recordings"
    kept=$(ls "$kept_dir"/recording-*.wav 2>/dev/null | head -n 1)
    check "one recording is kept" test "$(ls -A "$kept_dir" | wc -l)" = 1
    check "the kept recording is readable by its owner only" test "$(stat -c %a "$kept")" = 600
    check "its folder is open to its owner only" test "$(stat -c %a "$kept_dir")" = 700
    check "nothing was pasted" test -z "$(target_text)"
    cp "$kept" "$work/kept.wav"

    start_mock --port "$port"
    check "--retry is taken by the running utility" "$helper" --retry
    check "the target holds the exact transcript" wait_until 20 target_says "$transcript"
    check "the retry uploaded the kept recording unchanged" \
      cmp -s "$work/kept.wav" "$work/wavs/upload-1.wav"
    check "the kept recording is gone once transcribed" test -z "$(ls -A "$kept_dir")"
    # The text lands before the worker logs it: each next step waits for that line.
    check "the retry's paste is logged" wait_until 10 pastes_logged 1
    check "--paste-last is taken by the running utility" "$helper" --paste-last
    check "the last text is pasted again" wait_until 10 target_says "$transcript$transcript"
    check "one upload: the retry's" test "$(uploads)" = 1
    check "the second paste is logged" wait_until 10 pastes_logged 2
    check "the log tells the road in order" in_order "talvane request failed" \
      "kept for a retry: " "another start asked to retry" "retry last recording" \
      "kept recording deleted: " "pasted: \"$transcript\"" "another start asked to paste-last" \
      "paste last text" "pasted: \"$transcript\""
    check "the utility still runs" helper_alive
    ;;
  openai)
    # A server of the OpenAI kind: the start-up check asks for its model list (such servers
    # have no /health), the recording goes to its transcription endpoint with the configured
    # model and no stream, and its text is pasted as it came.
    start_mock --openai
    write_config "$server_url"
    printf 'server_api = "openai"\nmodel = "whisper-large-v3"\n' >>"$HOME/.config/talvane/config.toml"
    make_speech
    start_target
    start_helper
    check "the start-up check found the server" log_has "server reachable at $server_url"
    check "by its model list" grep -q '^GET /v1/models -> 200' "$work/mock.out"
    hold_and_speak
    wait_for_outcome || die "no outcome in the log"
    check "one upload, to the transcription endpoint with the configured model" test \
      "$(grep -c '^POST /v1/audio/transcriptions -> 200 wav=.* model=whisper-large-v3' "$work/mock.out")" = 1
    check "the upload is a 16 kHz mono WAV as long as the speech" wav_ok
    check "the target holds the transcript" wait_until 5 target_says "$transcript"
    check "nothing asked for a health check or a stream" \
      test "$(grep -c -e /health -e /stream "$work/mock.out")" = 0
    check "the utility still runs" helper_alive
    ;;
  *)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac

finish "$scenario"
