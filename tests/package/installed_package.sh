#!/usr/bin/env bash
# The Debian package as a user gets it, run inside desktop_session.sh --wm --tray --audio:
#   installed_package.sh DEB
# lintian finds no error in it. It runs nothing when it is installed or removed and puts files
# under /usr only, so its removal leaves the user's configuration, token and log in the home
# folder alone. Its dependencies hold the speech model and the libraries its programs link.
# Unpacked into a scratch root with dpkg -x, the command of its desktop entry starts its
# talvane-helper, which starts the talvane-server beside it.
set -uo pipefail
deb=$(realpath "$1")

work="$DESKTOP_SESSION_DIR/package"
source "$(dirname "$0")/../e2e/common.sh"
root="$work/root"
server_log="$HOME/.local/state/talvane/talvane-server.log"
helper_in_front() { [ "$(active_pid)" = "$helper_pid" ]; }
show_state() {
  echo "--- helper log"; cat "$log_file" 2>/dev/null
  echo "--- helper stderr"; cat "$work/helper.stderr" 2>/dev/null
  echo "--- server log"; cat "$server_log" 2>/dev/null
}
field() { dpkg-deb --field "$deb" "$1"; }
has_dependency() { field Depends | tr ',' '\n' | grep -qE "^ *$1( |$)"; }
lintian_lacks() { ! grep -q " $1" "$work/lintian.txt"; }
recommends() { field Recommends | tr ',' '\n' | grep -qxE " *$1"; }

echo "--- lintian"
mkdir -p "$work"
lintian --fail-on error --display-level '>=info' "$deb" | tee "$work/lintian.txt"
check "lintian reports no error" [ "${PIPESTATUS[0]}" -eq 0 ]
# The tags of a program built without the distribution's hardening or without a manual page.
for tag in hardening-no-bindnow hardening-no-fortify-functions hardening-no-relro hardening-no-pie \
  no-manual-page; do
  check "lintian finds no $tag" lintian_lacks "$tag"
done

check "the package is named talvane_<version>_<arch>.deb" \
  test "$(basename "$deb")" = "talvane_$(field Version)_$(field Architecture).deb"
for dependency in pocketsphinx-en-us libqt6svg6 libqt6widgets6 libpocketsphinx3 libpulse0; do
  check "it depends on $dependency" has_dependency "$dependency"
done
for recommended in 'pulseaudio \| pipewire-pulse' qt6-wayland wtype wl-clipboard; do
  check "it recommends $recommended" recommends "$recommended"
done
control_files=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||; /^$/d' | sort | xargs)
check "no maintainer scripts or conffiles, only: control md5sums (has: $control_files)" \
  test "$control_files" = "control md5sums"
outside_usr=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -vE '^\./(usr/.*)?$')
check "every file is under /usr${outside_usr:+ (not: $outside_usr)}" test -z "$outside_usr"

dpkg -x "$deb" "$root" || die "dpkg -x failed"
root=$(realpath "$root")  # as the utility sees its own path
for file in bin/talvane-helper bin/talvane-server share/applications/talvane-helper.desktop \
  share/icons/hicolor/scalable/apps/talvane-helper.svg share/doc/talvane/README.md \
  share/doc/talvane/copyright share/man/man1/talvane-helper.1.gz \
  share/man/man1/talvane-server.1.gz; do
  check "it installs /usr/$file" test -s "$root/usr/$file"
done
# The manual pages are made from each program's --help: every option it takes is there.
for program in talvane-helper talvane-server; do
  options=$("$root/usr/bin/$program" --help | grep -oE '^  --[a-z-]+' | xargs)
  page=$(zcat "$root/usr/share/man/man1/$program.1.gz" | sed 's/\\-/-/g')
  missing=""
  for option in $options; do
    grep -qF -- "$option" <<<"$page" || missing+=" $option"
  done
  check "the manual page of $program names its options ($options)${missing:+, not:$missing}" \
    test -n "$options" -a -z "$missing"
  check "$program is stripped and keeps no .comment section" \
    test -z "$(readelf -S --wide "$root/usr/bin/$program" | grep -E '\.(symtab|comment|debug_)')"
  # lintian has no tag for it: the stack protector's check is the sign that it was built in.
  check "$program is built with the stack protector" \
    grep -q __stack_chk_fail <<<"$(readelf --dyn-syms --wide "$root/usr/bin/$program")"
done

# A first configuration for the bundled server on a free loopback port, as the run command
# writes it (a first start with none writes the same for port 8800, which a test must not take).
# Then the utility as the applications menu starts it: the entry's command, with the installed
# programs on the PATH. It starts the talvane-server installed beside it and greets the new user
# with its welcome form.
python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' \
  >"$work/port" || die "no free port"
port=$(cat "$work/port")
bash "$(dirname "$0")/../../scripts/first-config.sh" "$port" >/dev/null || die "first-config.sh failed"
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/talvane-helper.desktop")
PATH="$root/usr/bin:$PATH" $exec_line 2>"$work/helper.stderr" &
helper_pid=$!
pids+=("$helper_pid")
wait_until 20 grep -qE '\] server .* hold .* mic .* ready ' "$log_file" 2>/dev/null ||
  die "the installed utility logged no start-up summary"
check "the utility starts the installed talvane-server" \
  wait_until 20 log_has "starting $root/usr/bin/talvane-server on port $port"
check "the server logs its start-up" \
  wait_until 60 grep -qF "listening on http://127.0.0.1:$port" "$server_log"
check "the utility sees it listen" wait_until 10 log_has "talvane-server listening on port $port"
check "the welcome form opens by itself" wait_until 20 helper_in_front
check "the installed utility still runs" helper_alive

finish installed_package
