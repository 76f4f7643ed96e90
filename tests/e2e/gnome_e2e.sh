#!/usr/bin/env bash
# Dictation on GNOME as Debian 12 ships it, run inside desktop_session.sh --audio:
#   gnome_e2e.sh HELPER MOCK_SERVER TARGET_APP MUTTER_KEYBOARD
# The real mutter (headless, Wayland only, one virtual monitor), xdg-desktop-portal and its GNOME
# backend on a private session bus, all as nobody with a runtime folder and a home of its own.
# mutter offers neither a virtual keyboard nor data control and GNOME 43 no GlobalShortcuts
# portal, so the recording is held with `HELPER --start` and `--stop`, the clipboard is set by
# wl-copy through its own window, and the paste keys go through the RemoteDesktop portal, whose
# dialog is answered with keys from mutter's own remote-desktop interface (the user's keyboard
# here). The transcript, with non-ASCII letters and symbols, must land whole in a Qt text field
# on Wayland; without wl-clipboard, or with the dialog cancelled, no paste key may reach it. The
# portal asks again at every start: RemoteDesktop version 1 gives no restore token.
set -uo pipefail

helper=$1
mock_server=$2
target_app=$3
mutter_keyboard=$4
work="$DESKTOP_SESSION_DIR/gnome"
# The unprivileged processes may outlive a polite request while the compositor goes away.
kill_signal=KILL
source "$(dirname "$0")/common.sh"
transcript="Latency check – ünïcode ✓."
user=nobody
group=nogroup
portal_gnome=/usr/libexec/xdg-desktop-portal-gnome
portal_frontend=/usr/libexec/xdg-desktop-portal
gnome_portal_file=/usr/share/xdg-desktop-portal/portals/gnome.portal

show_state() {
  echo "--- helper log"; cat "$log_file" 2>/dev/null
  echo "--- helper stderr (without its Wayland trace)"
  grep -v '^\[' "$work/helper.wayland" 2>/dev/null | tail -n 20
  echo "--- mutter log"; tail -n 20 "$work/mutter.log" 2>/dev/null
  echo "--- portal frontend"; grep -v Monitoring "$work/portal.log" 2>/dev/null | tail -n 20
  echo "--- GNOME portal (without its Wayland trace)"
  grep -v '^\[' "$work/portal-gnome.log" 2>/dev/null | tail -n 20
  echo "--- keyboard"; cat "$work/keyboard.out" 2>/dev/null
  for f in "$work"/target-*.txt "$work"/target-*.txt.keys; do echo "--- $f: [$(cat "$f" 2>/dev/null)]"; done
}

for program in mutter "$portal_frontend" "$portal_gnome" wl-copy wl-paste setpriv dbus-daemon \
  dbus-send sox paplay; do
  command -v "$program" >/dev/null || die "$program is not installed (scripts/install-deps.sh --tests)"
done
[ -f "$gnome_portal_file" ] || die "$gnome_portal_file is missing (xdg-desktop-portal-gnome)"

chmod o+x "$DESKTOP_SESSION_DIR"
runtime="$work/runtime"
# Only GNOME's backend: the portal would take any other installed one that claims an interface.
mkdir -p "$runtime" "$HOME/.config/talvane" "$work/portals"
cp "$gnome_portal_file" "$work/portals/"
chown -R "$user:$group" "$work"
chmod 700 "$runtime"

# The command line that runs a program as the unprivileged user on that bus, in the Wayland
# session once it is there. Used as "${as_user[@]}" so that a program started with & has the pid
# of $!.
set_as_user() {
  as_user=(setpriv --reuid="$user" --regid="$group" --clear-groups
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$HOME" XDG_RUNTIME_DIR="$runtime"
    PULSE_SERVER="$PULSE_SERVER" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
    DBUS_SESSION_BUS_ADDRESS="${bus:-disabled:}" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
    GTK_A11Y=none QT_QPA_PLATFORM=wayland)
  [ -n "${wayland_display:-}" ] && as_user+=(WAYLAND_DISPLAY="$wayland_display")
}
set_as_user
[ -x "$helper" ] && "${as_user[@]}" test -x "$helper" || die "$user cannot run $helper"

start_private_bus "$runtime"
set_as_user
has_name() {
  "${as_user[@]}" dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

"${as_user[@]}" mutter --headless --wayland --no-x11 --virtual-monitor 1280x800 \
  >"$work/mutter.log" 2>&1 &
mutter_pid=$!
pids+=("$mutter_pid")
mutter_ready() { ls "$runtime" | grep -q '^wayland-[0-9]*$' && has_name org.gnome.Mutter.RemoteDesktop; }
mutter_ready_or_gone() { mutter_ready || ! kill -0 "$mutter_pid" 2>/dev/null; }
wait_until 30 mutter_ready_or_gone
if ! mutter_ready; then
  # Only a compositor that cannot draw here at all is a reason to skip; anything else fails.
  if ! kill -0 "$mutter_pid" 2>/dev/null &&
    grep -qE 'Unable to initialize the Clutter backend|Missing EGL platform|Failed to create (EGL|gbm)' \
      "$work/mutter.log"; then
    echo "SKIPPED: mutter cannot run headless on this machine:"
    tail -n 5 "$work/mutter.log"
    exit 77
  fi
  die "mutter did not start"
fi
wayland_display=$(ls "$runtime" | grep -m1 '^wayland-[0-9]*$')
set_as_user

# The user's keyboard, there before any window: a client that sees the seat's keyboard appear
# drops the first key after it. mutter adds the keyboard to the seat at its first key.
mkfifo "$work/keyboard.in"
"${as_user[@]}" "$mutter_keyboard" <"$work/keyboard.in" >"$work/keyboard.out" 2>&1 &
pids+=($!)
exec 7>"$work/keyboard.in"
wait_until 10 grep -q '^ready' "$work/keyboard.out" || die "mutter's remote desktop gave no keyboard"
keys() {  # keys KEY… : sends them (see mutter_keyboard.cc) and waits until they are sent
  local before
  before=$(grep -c '^sent \|^failed' "$work/keyboard.out")
  echo "$*" >&7
  wait_until 10 sh -c "[ \$(grep -c '^sent \|^failed' '$work/keyboard.out') -gt $before ]" &&
    tail -n 1 "$work/keyboard.out" | grep -q '^sent '
}
keys 0xffe1 || die "mutter's remote desktop took no key"

# The GNOME backend's Wayland trace says when its dialog has the keyboard focus.
"${as_user[@]}" WAYLAND_DEBUG=1 "$portal_gnome" >"$work/portal-gnome.log" 2>&1 &
pids+=($!)
wait_until 20 has_name org.freedesktop.impl.portal.desktop.gnome ||
  die "xdg-desktop-portal-gnome did not start"
"${as_user[@]}" XDG_DESKTOP_PORTAL_DIR="$work/portals" "$portal_frontend" -v \
  >"$work/portal.log" 2>&1 &
pids+=($!)
wait_until 20 has_name org.freedesktop.portal.Desktop || die "xdg-desktop-portal did not start"
remote_desktop_version=$("${as_user[@]}" dbus-send --session --print-reply \
  --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
  org.freedesktop.DBus.Properties.Get string:org.freedesktop.portal.RemoteDesktop \
  string:version | awk '/uint32/ { print $NF }')
echo "RemoteDesktop portal version: ${remote_desktop_version:-none}"
check "the portal takes RemoteDesktop from GNOME's backend" \
  grep -q 'Using gnome.portal for org.freedesktop.impl.portal.RemoteDesktop' "$work/portal.log"

start_mock_server --transcript "$transcript"
write_config "$server_url"
chown "$user:$group" "$config_file"
# Sound for the microphone to hear while the recording runs; what it says does not matter.
sox -n -r 48000 -c 1 "$work/sound.wav" synth 1 sine 440 || die "cannot make a sound file"

# Wayland traces (WAYLAND_DEBUG) show which client has the keyboard focus: the last enter or
# leave of its keyboard.
enters() { grep -c 'wl_keyboard@[0-9]*\.enter(' "$1" 2>/dev/null; }
has_focus() {
  grep -oE 'wl_keyboard@[0-9]+\.(enter|leave)\(' "$1" 2>/dev/null | tail -n 1 | grep -q enter
}
dialog_focused() { has_focus "$work/portal-gnome.log" && ! has_focus "$work/helper.wayland"; }
focus_settled() { dialog_focused || { has_focus "$work/helper.wayland" && ! has_focus "$work/portal-gnome.log"; }; }
more_enters() { [ "$(enters "$1")" -gt "$2" ]; }  # re-counted at every try
# The utility runs with a Wayland trace, and the programs it starts would inherit it: wl-copy,
# whose background half writes its trace after its first half has ended and the utility has
# closed the pipe, would die of it. They run without it, first on the utility's PATH.
untraced="$work/untraced"
mkdir -p "$untraced"
for program in wl-copy wl-paste; do
  printf '#!/bin/sh\nexec env -u WAYLAND_DEBUG %s "$@"\n' "$(command -v "$program")" \
    >"$untraced/$program"
  chmod 755 "$untraced/$program"
done
# Starts the utility (with env assignments before it, if any) and answers the portal's dialog as
# a user would. "allow": Tab to the "Allow remote interaction" switch, Space, then Alt+S for
# "Share"; "cancel": Escape. Without a tray the utility opens its settings window at start, and
# whichever of the two windows maps last has the focus; the settings window is closed with Alt+F4
# when it took the focus from the dialog.
start_helper() {  # start_helper allow|cancel [NAME=VALUE…]
  local answer=$1 dialogs answered
  shift
  dialogs=$(enters "$work/portal-gnome.log")
  : >"$work/helper.wayland"
  "${as_user[@]}" WAYLAND_DEBUG=1 PATH="$untraced:$PATH" "$@" "$helper" 2>"$work/helper.wayland" &
  helper_pid=$!
  pids+=("$helper_pid")
  wait_until 20 log_has_count "server reachable at" "$((starts + 1))" ||
    die "the utility did not finish starting"
  starts=$((starts + 1))
  # Version 1 of the portal keeps no permission: the dialog comes at every start.
  wait_until 20 more_enters "$work/portal-gnome.log" "$dialogs" ||
    die "start $starts: the portal's dialog did not ask"
  echo "ok: start $starts: the portal's dialog asks"
  wait_until 20 more_enters "$work/helper.wayland" 0 || die "the settings window did not open"
  # Each client writes its own trace: the focus has settled once exactly one of them has it.
  wait_until 10 focus_settled || die "the focus did not settle on the dialog or the settings window"
  if ! dialog_focused; then
    echo "the settings window took the focus from the dialog: Alt+F4"
    keys +0xffe9 0xffc1 -0xffe9 || die "Alt+F4 was not sent"
    wait_until 10 dialog_focused || die "the dialog did not get the focus back"
  fi
  if [ "$answer" = cancel ]; then
    answered=$(log_count "RemoteDesktop portal: keyboard control was not allowed")
    keys 0xff1b || die "Escape was not sent"
    check "keyboard control refused in the dialog" wait_until 20 log_has_count \
      "RemoteDesktop portal: keyboard control was not allowed" "$((answered + 1))"
    return
  fi
  answered=$(log_count "RemoteDesktop portal: keyboard control allowed")
  keys 0xff09 0x20 || die "the keys for the dialog were not sent"
  # The switch turns on at the end of its animation, and only then does "Share" take Alt+S: it is
  # pressed again while the dialog is there and has not answered.
  allowed_now() { log_has_count "RemoteDesktop portal: keyboard control allowed" "$((answered + 1))"; }
  dialog_done() { allowed_now || ! dialog_focused; }
  for _ in $(seq 40); do
    dialog_done && break
    keys +0xffe9 0x73 -0xffe9 || die "Alt+S was not sent"
    wait_until 1 dialog_done
  done
  check "keyboard control allowed through the dialog" wait_until 20 allowed_now
}
starts=0
log_has_count() { [ "$(log_count "$1")" -ge "$2" ]; }

# A Qt text field on Wayland; its Wayland trace says when it has the keyboard focus.
start_target() {  # start_target FILE
  "${as_user[@]}" WAYLAND_DEBUG=1 "$target_app" "$1" 2>"$1.wayland" &
  pids+=($!)
  wait_until 20 grep -q 'wl_keyboard@[0-9]*\.enter(' "$1.wayland" ||
    die "the target's window did not take the focus"
  wait_until 10 test -e "$1" || die "the target did not start"
}
says() { [ "$(cat "$1" 2>/dev/null)" = "$2" ]; }
outcome_count() { grep -cE '\] (pasted|copied): |\] paste: |\[error\]' "$log_file" 2>/dev/null; }
outcome_after() { [ "$(outcome_count)" -gt "$1" ]; }  # re-counted at every try
# One recording held by the commands a GNOME custom shortcut would run, sound playing meanwhile.
dictate() {
  local outcomes recordings
  outcomes=$(outcome_count)
  recordings=$(log_count "recording start")
  "${as_user[@]}" "$helper" --start || die "--start failed"
  wait_until 10 log_has_count "recording start" "$((recordings + 1))" ||
    die "--start started no recording"
  paplay --device=talvane_sink "$work/sound.wav"
  stopped_at=$(now)
  "${as_user[@]}" "$helper" --stop || die "--stop failed"
  wait_until 30 outcome_after "$outcomes" || die "no outcome after --stop"
}

# 1. wl-copy on the clipboard, the portal's keyboard for Ctrl+V.
start_helper allow
check "the start-up line: no data control, wl-copy there" \
  log_has "clipboard by data control no (wl-copy yes)"
check "the start-up line: paste through the RemoteDesktop portal" \
  log_has "paste by the RemoteDesktop portal"
token_file="$(dirname "$log_file")/remote-desktop-token"
check "this portal version gives no restore token" test ! -e "$token_file"
start_target "$work/target-1.txt"
dictate
check "the exact transcript, non-ASCII and all, in the Wayland text field" \
  wait_until 20 says "$work/target-1.txt" "$transcript"
# Printed, never checked: the upload is local, the rest is the fixed pauses, wl-copy, wl-paste and
# the portal.
echo "measure: GNOME release-to-text $(ms_between "$stopped_at" "$(now)") ms"
check "reported as pasted" log_has "pasted: \"$transcript\""
check "one paste chord reached the field" says "$work/target-1.txt.keys" "Ctrl+V"
clipboard_now() { "${as_user[@]}" wl-paste --no-newline 2>/dev/null; }
check "the transcript stays on the clipboard after the paste" \
  test "$(clipboard_now)" = "$transcript"

# 2. Without wl-clipboard nothing sets the clipboard for a program without the focus (mutter
# ignores Qt's selection then): the text is reported as copied and no paste key goes out, so the
# field gets neither the other program's text nor stray keys.
kill -KILL "$helper_pid"
wait "$helper_pid" 2>/dev/null
no_wl_clipboard="$work/no-wl-clipboard"
mkdir -p "$no_wl_clipboard"
for program in /usr/bin/* /bin/*; do
  case "${program##*/}" in wl-copy | wl-paste) ;; *) ln -sf "$program" "$no_wl_clipboard/" ;; esac
done
start_helper allow PATH="$no_wl_clipboard"
check "the start-up line: no wl-copy" log_has "clipboard by data control no (wl-copy no)"
# Another program's text on the clipboard: a paste now would insert it.
printf 'text from before' | "${as_user[@]}" wl-copy || die "wl-copy could not set the clipboard"
start_target "$work/target-2.txt"
dictate
check "no paste over a clipboard that does not hold the text" \
  log_has "clipboard does not hold the text"
check "reported as copied" log_has "copied: \"$transcript\""
check "nothing reached the field" says "$work/target-2.txt" ""
check "not one key reached it" test ! -s "$work/target-2.txt.keys"
check "the first field got nothing more" says "$work/target-1.txt" "$transcript"

# 3. The user cancels the dialog: the text is on the clipboard, but no key can go out, and the
# outcome says so.
kill -KILL "$helper_pid"
wait "$helper_pid" 2>/dev/null
start_helper cancel
start_target "$work/target-3.txt"
dictate
check "no keys without keyboard control" log_has "paste keys could not be sent; copied only"
check "reported as copied again" log_has_count "copied: \"$transcript\"" 2
check "nothing reached that field" says "$work/target-3.txt" ""
check "not one key reached it either" test ! -s "$work/target-3.txt.keys"
exec 7>&-

finish gnome_e2e
