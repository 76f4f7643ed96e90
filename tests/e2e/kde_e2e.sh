#!/usr/bin/env bash
# Hold-to-talk and paste on KDE Plasma's real portals, run inside desktop_session.sh --audio:
#   kde_e2e.sh SCENARIO HELPER MOCK_SERVER TARGET_APP PORTAL_KEYBOARD
# A headless KWin with the real xdg-desktop-portal and its KDE backend on a private session bus,
# all run as nobody, as a user's session would (KWin's global shortcuts live in the compositor,
# on that bus). Keys are pressed through the real RemoteDesktop portal, which KWin takes as a
# keyboard's, auto-repeat included. SCENARIO:
#   dictation  the utility, with no wtype on its PATH, registers its own hold-to-talk shortcut in
#              KWin's kglobalaccel and announces the trigger the desktop holds; holding that
#              chord records, and the mock server's non-ASCII transcript is pasted into a Qt text
#              field on Wayland through the RemoteDesktop portal, and into a terminal with its own
#              chord; then the user's own key, given in System Settings, taken away, and given
#              again
#   taken      another program has Ctrl+Alt+Space already: the portal still names it, the
#              utility must not believe it, and takes the key the user gives it then
# Exits 77 (skipped) when the KDE programs are not installed.
set -uo pipefail

scenario=$1
helper=$2
mock_server=$3
target_app=$4
portal_keyboard=$5
work="$DESKTOP_SESSION_DIR/kde"
# The unprivileged processes may outlive a polite request while the compositor goes away.
kill_signal=KILL
source "$(dirname "$0")/common.sh"
transcript="Grüße, ünïcode ✓ from KDE."
user=nobody
group=nogroup
# evdev key codes of the chord the utility prefers, Ctrl+Alt+Space.
chord=(29 56 57)
# The chord as kglobalaccel holds it: Qt's Ctrl and Alt modifier bits with Qt::Key_Space.
chord_qt=$((0x04000000 | 0x08000000 | 0x20))

show_state() {
  echo "--- helper log"; cat "$log_file" 2>/dev/null
  echo "--- helper stderr"; tail -n 20 "$work/helper.stderr" 2>/dev/null
  for f in kwin portal-kde portal keyboard; do echo "--- $f"; tail -n 15 "$work/$f.log" 2>/dev/null; done
  echo "--- target: [$(target_text)]"
  echo "--- kglobalaccel: [$(held_keys)]"
  echo "--- portal signals"; grep -E "member=|string \"trigger" "$work/signals.log" | tail -n 20
}

skip() { echo "SKIPPED: $*"; exit 77; }
kwin=$(command -v kwin_wayland) || skip "kwin_wayland is not installed (scripts/install-deps.sh --tests)"
portal=""
portal_kde=""
for dir in /usr/libexec /usr/lib/*/libexec; do
  [ -x "$dir/xdg-desktop-portal" ] && portal="$dir/xdg-desktop-portal"
  [ -x "$dir/xdg-desktop-portal-kde" ] && portal_kde="$dir/xdg-desktop-portal-kde"
done
[ -n "$portal" ] || skip "xdg-desktop-portal is not installed"
[ -n "$portal_kde" ] || skip "xdg-desktop-portal-kde is not installed"
[ -f /usr/share/xdg-desktop-portal/portals/kde.portal ] || skip "kde.portal is not installed"
for program in setpriv dbus-daemon gdbus paplay; do
  command -v "$program" >/dev/null || skip "$program is not installed"
done

# The unprivileged side reaches PulseAudio's socket through the session folder; its own files
# live in folders it owns.
chmod o+x "$DESKTOP_SESSION_DIR"
runtime="$work/runtime"
mkdir -p "$runtime" "$HOME/.config/talvane" "$work/bin" "$work/portals" "$work/no-wtype"
chmod 700 "$runtime"
# The installed binary carries a file capability that an unprivileged start in this sandbox is
# refused for; a copy carries none.
cp "$kwin" "$work/bin/kwin_wayland"
# Only the KDE backend, whatever else is installed.
cp /usr/share/xdg-desktop-portal/portals/kde.portal "$work/portals/"
# Every program the user has, less wtype.
for program in /usr/bin/* /bin/*; do
  [ "${program##*/}" = wtype ] || ln -sf "$program" "$work/no-wtype/"
done
chown -R "$user:$group" "$work"

# The command line that runs a program as the unprivileged user in the KDE session. Used as
# "${as_user[@]}" so that a program started with & has the pid of $!.
set_as_user() {
  as_user=(setpriv --reuid="$user" --regid="$group" --clear-groups
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$HOME" XDG_RUNTIME_DIR="$runtime"
    PULSE_SERVER="$PULSE_SERVER" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE
    DBUS_SESSION_BUS_ADDRESS="${bus:-disabled:}" NO_AT_BRIDGE=1)
  [ -n "${wayland_display:-}" ] && as_user+=(WAYLAND_DISPLAY="$wayland_display")
}
set_as_user
"${as_user[@]}" test -x "$helper" || die "$user cannot run $helper"

start_private_bus "$runtime"
set_as_user
on_bus() { "${as_user[@]}" gdbus call --session --dest org.freedesktop.DBus \
  --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner "$1" |
  grep -q true; }

# QPainter compositing: the sandbox has no GPU.
"${as_user[@]}" env KWIN_COMPOSE=Q "$work/bin/kwin_wayland" --virtual --no-lockscreen \
  --socket wayland-kde --width 1280 --height 800 >"$work/kwin.log" 2>&1 &
pids+=($!)
wait_until 30 test -S "$runtime/wayland-kde" || die "KWin did not start"
wait_until 20 on_bus org.kde.kglobalaccel || die "KWin's kglobalaccel is not on the bus"
wayland_display=wayland-kde
set_as_user

"${as_user[@]}" env QT_QPA_PLATFORM=wayland "$portal_kde" >"$work/portal-kde.log" 2>&1 &
pids+=($!)
wait_until 20 on_bus org.freedesktop.impl.portal.desktop.kde || die "the KDE portal did not start"
"${as_user[@]}" env XDG_DESKTOP_PORTAL_DIR="$work/portals" "$portal" >"$work/portal.log" 2>&1 &
pids+=($!)
wait_until 20 on_bus org.freedesktop.portal.Desktop || die "xdg-desktop-portal did not start"

start_mock_server --wav-dir "$work/wavs" --transcript "$transcript"
write_config "$server_url"
chown -R "$user:$group" "$HOME"
flite -voice kal16 -t "Greetings from the desktop" -o "$work/speech.wav" 2>/dev/null ||
  espeak-ng -w "$work/speech.wav" "Greetings from the desktop" || die "cannot synthesise speech"

start_helper() {  # start_helper [PATH] : without wtype on the PATH unless given one
  local starts
  starts=$(log_count "server reachable at")
  "${as_user[@]}" env PATH="${1:-$work/no-wtype}" "$helper" 2>>"$work/helper.stderr" &
  helper_pid=$!
  pids+=("$helper_pid")
  wait_until 30 log_has_count "server reachable at" "$((starts + 1))" ||
    die "the utility did not finish starting"
}
log_has_count() { [ "$(log_count "$1")" -ge "$2" ]; }
stop_helper() { kill -TERM "$helper_pid"; wait "$helper_pid" 2>/dev/null; }
# Every kglobalaccel component's hold-to-talk entry, as "COMPONENT KEYS…": its info is
# (id, name, component, component name, context, context name, [keys], [default keys]).
held_keys() {
  local component
  for component in $("${as_user[@]}" gdbus call --session --dest org.kde.kglobalaccel \
    --object-path /kglobalaccel --method org.kde.KGlobalAccel.allComponents |
    grep -o "/component/[A-Za-z0-9_]*"); do
    "${as_user[@]}" gdbus call --session --dest org.kde.kglobalaccel --object-path "$component" \
      --method org.kde.kglobalaccel.Component.allShortcutInfos |
      grep -o "('hold-to-talk', 'Hold to talk', '[^']*', [^]]*\]" |
      sed -E "s/^[^,]*, [^,]*, '([^']*)'.*\[([^]]*)\]$/\1 \2/"
  done
}
holds() { [ "$(held_keys)" = "$1" ]; }
# Meta+F9 in Qt's terms, a key the user might give the shortcut, and its evdev key codes.
meta_f9=$((0x10000000 | 0x01000038))
meta_f9_keys=(125 67)
set_key() {  # set_key QT_KEY… : as System Settings' Shortcuts page does
  local keys
  keys=$(IFS=,; echo "$*")
  "${as_user[@]}" gdbus call --session --dest org.kde.kglobalaccel --object-path /kglobalaccel \
    --method org.kde.KGlobalAccel.setForeignShortcut \
    "['Talvane', 'hold-to-talk', 'Talvane', 'Hold to talk']" "[$keys]" >/dev/null
}

# The test keyboard: a RemoteDesktop session of its own.
keyboard_in="$work/keyboard.in"
mkfifo "$keyboard_in"
chown "$user:$group" "$keyboard_in"
"${as_user[@]}" "$portal_keyboard" <"$keyboard_in" >"$work/keyboard.log" 2>&1 &
pids+=($!)
exec 7>"$keyboard_in"
wait_until 20 grep -q '^ready$' "$work/keyboard.log" || die "the test keyboard got no portal session"
sent_count() { grep -c '^sent ' "$work/keyboard.log"; }
keys() {  # keys STATE KEYCODE… : each one, waiting until the portal took it
  local state=$1 key
  shift
  for key in "$@"; do
    local before
    before=$(sent_count)
    echo "$key $state" >&7
    wait_until 10 sh -c "[ \$(grep -c '^sent ' '$work/keyboard.log') -gt $before ]" ||
      die "the portal did not take key $key"
  done
}

# hold KEYCODE… : presses the chord until it starts a recording. A press while the worker still
# finishes the last paste is turned away as busy (and logged so), and nothing tells when the
# worker is free: that press is let go and the chord pressed again a little later, up to
# 50 times.
hold() {
  local attempt starts busy
  for attempt in $(seq 50); do
    starts=$(log_count "recording start")
    busy=$(log_count "busy; recording not taken")
    keys 1 "$@"
    wait_until 10 sh -c "[ \$(grep -cF 'recording start' '$log_file') -gt $starts ] ||
      [ \$(grep -cF 'busy; recording not taken' '$log_file') -gt $busy ]" ||
      return 1
    [ "$(log_count "recording start")" -gt "$starts" ] && return 0
    release "$@"
    echo "the worker was busy at press $attempt; pressing again"
    sleep 0.2
  done
  return 1
}
release() {  # release KEYCODE… : lets go of the chord, its last key first
  local i
  for ((i = $#; i >= 1; i--)); do keys 0 "${!i}"; done
}

start_target() {  # start_target [NAME [--terminal]] : its text in $work/NAME.txt
  local name=${1:-target}
  shift
  "${as_user[@]}" env QT_QPA_PLATFORM=wayland "$target_app" "$work/$name.txt" "$@" \
    >>"$work/target.log" 2>&1 &
  target_pid=$!
  pids+=("$target_pid")
  wait_until 10 test -e "$work/$name.txt" || die "the target application did not start"
}

# The portal's signals, to see what the desktop sent.
"${as_user[@]}" dbus-monitor --session \
  "type='signal',interface='org.freedesktop.portal.GlobalShortcuts'" >"$work/signals.log" 2>&1 &
pids+=($!)
wait_until 10 test -s "$work/signals.log" || die "dbus-monitor did not start"

dictation() {
  start_helper
  check "the start-up line: no virtual keyboard, both portals, the paste by the RemoteDesktop portal" \
    log_has "paste keys by virtual keyboard no (wtype no); clipboard by data control yes (wl-copy yes); focused window from sway no; GlobalShortcuts portal yes; RemoteDesktop portal yes; paste by the RemoteDesktop portal; hold-to-talk by the GlobalShortcuts portal"

  # 1. The shortcut the utility asked for is KWin's now, and the utility names what KWin holds.
  check "the utility announces the trigger it was given" \
    wait_until 20 log_has "GlobalShortcuts portal: hold to talk with Ctrl+Alt+Space"
  # The component is the group System Settings shows the shortcut in.
  check "kglobalaccel holds the utility's shortcut on Ctrl+Alt+Space, in a group named Talvane" \
    holds "Talvane $chord_qt"

  # 2. The chord held for longer than the keyboard's repeat delay, then let go.
  start_target
  check "the chord starts a recording" hold "${chord[@]}"
  paplay --device=talvane_sink "$work/speech.wav"
  # KWin repeats the shortcut while the chord stays down.
  check "the desktop repeated the shortcut during the hold" \
    wait_until 10 sh -c "[ \$(grep -c 'member=Activated\$' '$work/signals.log') -gt 1 ]"
  release "${chord[@]}"
  check "letting go stops it" wait_until 10 log_has "recording stop"
  check "the desktop's repeats started no second recording" test "$(log_count "recording start")" -eq 1
  check "the exact transcript lands in the Wayland text field" \
    wait_until 30 target_says "$transcript"
  check "and the paste is reported" wait_until 10 log_has "pasted: "

  # 2b. A terminal in front, which pastes with its own chord (xterm's Shift+Insert): no protocol
  # names the focused window under KWin, KWin itself does.
  check "KWin tells the utility which window has the focus" \
    log_has "KWin: told of the focused window, for the terminals' paste keys"
  start_target terminal --terminal
  outcomes=$(log_count "pasted: ")
  check "the chord starts a recording in front of the terminal" hold "${chord[@]}"
  paplay --device=talvane_sink "$work/speech.wav"
  release "${chord[@]}"
  check "the terminal's paste chord reached it" \
    wait_until 30 sh -c "tail -n 1 '$work/terminal.txt.keys' 2>/dev/null | grep -qx 'Shift+Ins'"
  check "and no Ctrl+V" sh -c "! grep -qx 'Ctrl+V' '$work/terminal.txt.keys'"
  wait_until 30 log_has_count "pasted: " "$((outcomes + 1))" || die "no paste in the terminal"

  token_file="$(dirname "$log_file")/remote-desktop-token"
  check "Debian 12's portal gives no restore token, so none is kept" test ! -e "$token_file"

  # 3. The user gives the shortcut a key of their own in System Settings, which sets it through
  # kglobalaccel, while the utility runs: it names the new key at once, and the key works.
  set_key "$meta_f9"
  check "a key the user gives it in the desktop's settings is named at once" \
    wait_until 10 log_has "GlobalShortcuts portal: hold to talk with Meta+F9"
  outcomes=$(log_count "pasted: ")
  check "the user's key starts a recording" hold "${meta_f9_keys[@]}"
  paplay --device=talvane_sink "$work/speech.wav"
  release "${meta_f9_keys[@]}"
  check "and stops it" wait_until 10 log_has_count "recording stop" 2
  check "and its text is pasted" wait_until 30 log_has_count "pasted: " "$((outcomes + 1))"

  # 4. The next start keeps the user's key; the preferred chord does not take it back. wtype is
  # installed this time, and still of no use under KWin.
  stop_helper
  announced=$(log_count "GlobalShortcuts portal: hold to talk with Meta+F9")
  start_helper "$PATH"
  check "with wtype installed the paste still goes through the RemoteDesktop portal" log_has \
    "paste keys by virtual keyboard no (wtype yes); clipboard by data control yes (wl-copy yes); focused window from sway no; GlobalShortcuts portal yes; RemoteDesktop portal yes; paste by the RemoteDesktop portal"
  check "after a restart the user's key is named again" \
    wait_until 10 log_has_count "GlobalShortcuts portal: hold to talk with Meta+F9" "$((announced + 1))"
  check "and kglobalaccel still holds it" holds "Talvane $meta_f9"

  # 5. The user took the key away: the next start asks the desktop for one, which on Plasma opens
  # the shortcut's page in System Settings, and tells the user what to do, once.
  stop_helper
  set_key
  start_helper
  unbound="GlobalShortcuts portal: no hold-to-talk shortcut (the desktop bound no key to it)"
  check "a start without a key says so" wait_until 10 log_has "$unbound"
  check "once" test "$(log_count "$unbound")" -eq 1
  check "Plasma was asked to open the shortcut's page in System Settings" \
    wait_until 10 grep -q "systemsettings://kcm_keys/Talvane" "$work/portal-kde.log"
  check "the preferred chord was not forced on it" holds "Talvane "

  # 6. The user gives it a key then, in the page that opened: the utility names it.
  announced=$(log_count "GlobalShortcuts portal: hold to talk with Meta+F9")
  set_key "$meta_f9"
  check "the key given after the notice is named at once" \
    wait_until 10 log_has_count "GlobalShortcuts portal: hold to talk with Meta+F9" "$((announced + 1))"
}

taken() {
  # As another program's own global shortcut would be registered.
  local other="['other-program', 'its-action', 'Other program', 'Its action']"
  "${as_user[@]}" gdbus call --session --dest org.kde.kglobalaccel --object-path /kglobalaccel \
    --method org.kde.KGlobalAccel.doRegister "$other" >/dev/null
  "${as_user[@]}" gdbus call --session --dest org.kde.kglobalaccel --object-path /kglobalaccel \
    --method org.kde.KGlobalAccel.setForeignShortcut "$other" "[$chord_qt]" >/dev/null
  start_helper
  check "the chord another program has is not announced as ours" wait_until 10 log_has \
    "GlobalShortcuts portal: no hold-to-talk shortcut (the portal names Ctrl+Alt+Space, but the desktop gave it no key: another shortcut has that key)"
  check "nor believed at all" sh -c "! grep -qF 'hold to talk with Ctrl+Alt+Space' '$log_file'"
  check "kglobalaccel indeed gave the utility's shortcut no key" holds "Talvane 0"
  check "Plasma was asked to open the shortcut's page in System Settings" \
    wait_until 10 grep -q "systemsettings://kcm_keys/Talvane" "$work/portal-kde.log"
  set_key "$meta_f9"
  check "the key the user gives it then is named at once" \
    wait_until 10 log_has "GlobalShortcuts portal: hold to talk with Meta+F9"
  start_target
  check "and starts a recording" hold "${meta_f9_keys[@]}"
  release "${meta_f9_keys[@]}"
  check "and stops it" wait_until 10 log_has "recording stop"
}

case "$scenario" in
  dictation | taken) "$scenario" ;;
  *) die "unknown scenario $scenario" ;;
esac
exec 7>&-

finish "kde_e2e $scenario"
