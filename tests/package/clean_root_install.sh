#!/usr/bin/env bash
# The Debian package on a Debian 12 system that has nothing else, installed as a user would:
#   sudo tests/package/clean_root_install.sh DEB
# A minimal root (debootstrap --variant=minbase, with this machine's Debian mirrors) is made
# once and kept in TALVANE_TEST_ROOT (default /var/cache/talvane-test-root); the packages apt
# fetched are kept beside it, in TALVANE_TEST_ROOT-debs. Each run works on a copy of it, so the
# cached root stays clean. In the copy: `apt install ./DEB` resolves every dependency, ldd finds
# every library of both programs, and then, in a network namespace of its own with an Xvfb
# display, the helper started as a new user writes its first configuration and starts its
# server, which answers /health and recognises a short synthesised sentence. Last,
# `apt remove talvane` leaves none of its files in /usr or /etc.
# Needs root (debootstrap, chroot, unshare), and on this machine: debootstrap, Xvfb, flite, curl.
set -uo pipefail
deb=$(realpath "$1") || exit 2
cache=${TALVANE_TEST_ROOT:-/var/cache/talvane-test-root}
debs="$cache-debs"
mirror=${TALVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
failures=0

check() {  # check DESCRIPTION COMMAND...
  local description=$1
  shift
  if "$@"; then
    echo "ok: $description"
  else
    echo "FAILED: $description"
    failures=$((failures + 1))
  fi
}
die() {
  echo "FAILED: $*"
  exit 1
}
[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot and mounts)"
for tool in debootstrap Xvfb flite curl unshare; do
  command -v "$tool" >/dev/null || die "needs $tool on this machine"
done

# The cached root: made in a folder of its own and renamed when complete, so that an interrupted
# debootstrap is never taken for a root.
if ! [ -x "$cache/usr/bin/apt-get" ]; then
  echo "--- making the minimal Debian 12 root in $cache"
  rm -rf "$cache.new"
  debootstrap --variant=minbase bookworm "$cache.new" "$mirror" >"$cache.new.log" 2>&1 ||
    { tail -n 20 "$cache.new.log"; die "debootstrap failed (log: $cache.new.log)"; }
  # The same suites as this machine (updates and security too), whose packages the .deb was
  # built against.
  rm -f "$cache.new/etc/apt/sources.list"
  for sources in /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    /etc/apt/sources.list.d/*.sources; do
    [ -f "$sources" ] && cp "$sources" "$cache.new$sources"
  done
  mv "$cache.new" "$cache"
  rm -f "$cache.new.log"
fi
mkdir -p "$debs"

work=$(mktemp -d /var/tmp/talvane-clean-root.XXXXXX)
root="$work/root"
# Every mount lives in the private mount namespaces below and ends with them; the copy is
# deleted only when none of its paths is mounted any more.
cleanup() {
  if grep -qF " $root/" /proc/self/mounts; then
    echo "left $work in place: something is still mounted in it"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
echo "--- copying the cached root"
cp -a "$cache" "$root" || die "could not copy $cache"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/$(basename "$deb")"

# in_root COMMAND...: runs a command as root inside the copy, with /proc, /dev and apt's
# download folder mounted.
in_root() {
  unshare --mount --propagation private -- bash -c '
    root=$1 debs=$2
    shift 2
    mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" &&
      mount --bind "$debs" "$root/var/cache/apt/archives" || exit 1
    exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
      DEBIAN_FRONTEND=noninteractive "$@"' in_root "$root" "$debs" "$@"
}

echo "--- apt install ./$(basename "$deb")"
in_root apt-get update -qq >"$work/update.log" 2>&1 || { cat "$work/update.log"; die "apt-get update failed"; }
# The copy is thrown away afterwards: dpkg need not sync every file it unpacks.
in_root apt-get install -y -q -o Dpkg::Options::=--force-unsafe-io "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1
installed() { in_root dpkg-query -W "$1" >/dev/null 2>&1; }
check "apt installs the package with every dependency" installed talvane
echo "packages set up: $(grep -c '^Setting up' "$work/install.log")"
installed talvane || { tail -n 30 "$work/install.log"; die "not installed"; }
for recommended in qt6-wayland wtype wl-clipboard; do
  check "apt pulls in the recommended $recommended" installed "$recommended"
done
sound_server() { installed pulseaudio || installed pipewire-pulse; }
check "apt pulls in a sound server" sound_server

for program in talvane-helper talvane-server; do
  in_root ldd "/usr/bin/$program" >"$work/ldd.$program" 2>&1
  check "ldd finds every library of $program" test -s "$work/ldd.$program" -a \
    -z "$(grep -E 'not found|not a dynamic' "$work/ldd.$program")"
  check "/usr/share/man/man1/$program.1.gz is installed" test -s "$root/usr/share/man/man1/$program.1.gz"
done

# The helper's first start, as a new user on an X display: in a network namespace of its own,
# so that the default port 8800 of the bundled server is free whatever else runs here.
flite -voice kal16 -t "Call me when you get home tonight." -o "$work/sentence.wav" ||
  die "flite made no recording"
in_root useradd --create-home --uid 4242 dictating || die "useradd failed"
user_home="$root/home/dictating"
unshare --net --mount --propagation private -- bash -s "$root" "$work" <<'NETNS' >"$work/desktop.log" 2>&1
root=$1 work=$2
ip link set lo up || exit 1
# A /tmp of its own too, for the display's lock and socket files.
mount -t tmpfs tmpfs /tmp && mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" ||
  exit 1
Xvfb :7 -nolisten tcp -screen 0 1280x800x24 >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 50); do
  [ -S /tmp/.X11-unix/X7 ] && break
  sleep 0.2
done
chroot --userspec=4242:4242 "$root" env -i HOME=/home/dictating USER=dictating DISPLAY=:7 \
  PATH=/usr/bin:/bin LANG=C.UTF-8 XDG_RUNTIME_DIR=/tmp /usr/bin/talvane-helper \
  >"$work/helper.out" 2>&1 &
helper=$!
config="$root/home/dictating/.config/talvane"
answered=""
for _ in $(seq 150); do
  if [ -s "$config/server-token" ] && curl -sf http://127.0.0.1:8800/health >"$work/health" 2>/dev/null; then
    answered=yes
    break
  fi
  sleep 0.4
done
echo "config: $(ls "$config" 2>/dev/null | xargs)"
echo "health: $(cat "$work/health" 2>/dev/null)"
if [ -n "$answered" ]; then
  curl -s -H "Authorization: Bearer $(tr -d '[:space:]' <"$config/server-token")" \
    -F "file=@$work/sentence.wav;type=audio/wav" http://127.0.0.1:8800/v1/talvane \
    >"$work/transcript" 2>&1
  echo "transcript: $(cat "$work/transcript")"
fi
echo "helper running: $(kill -0 $helper 2>/dev/null && echo yes)"
kill $helper 2>/dev/null
wait $helper
# The server stops when the helper's end of its pipe closes.
for _ in $(seq 50); do curl -s http://127.0.0.1:8800/health >/dev/null 2>&1 || break; sleep 0.2; done
echo "server after the helper: $(curl -s http://127.0.0.1:8800/health >/dev/null 2>&1 && echo running || echo stopped)"
kill $xvfb
wait $xvfb
NETNS
cat "$work/desktop.log"
config="$user_home/.config/talvane"
check "the helper writes its first configuration" grep -q '^server_url = "http://127.0.0.1:8800"' "$config/config.toml"
check "the server it starts answers /health" grep -q '^health: .*"status":"ok"' "$work/desktop.log"
check "the server recognises the synthesised sentence" grep -qiE '^transcript: .*"text":"[^"]*(call|home|tonight)' "$work/desktop.log"
check "the helper keeps running until stopped" grep -q '^helper running: yes' "$work/desktop.log"
check "its server stops with it" grep -q '^server after the helper: stopped' "$work/desktop.log"
grep -q '^helper running: yes' "$work/desktop.log" || cat "$work/helper.out" "$user_home/.local/state/talvane/"*.log 2>/dev/null

echo "--- apt remove talvane"
in_root dpkg-query -L talvane >"$work/files" 2>/dev/null
in_root apt-get remove -y -q talvane >"$work/remove.log" 2>&1
# Nothing of it stays behind: none of its files, and nothing new in /usr or /etc with its
# name. Its dependencies stay, as apt remove keeps them; it had no configuration files, so
# there is nothing for a purge either.
left=""
while read -r path; do
  [ -e "$root$path" ] && ! [ -d "$root$path" ] && left+=" $path"
done <"$work/files"
check "none of its files remains${left:+ (left:$left)}" test -z "$left"
named=$(find "$root/usr" "$root/etc" -xdev -iname '*talvane*' | sed "s|^$root||" | xargs)
check "nothing named talvane remains in /usr or /etc${named:+ ($named)}" test -z "$named"
check "apt removes it all: dpkg keeps no configuration files of it for a purge" \
  test -z "$(in_root dpkg-query -W talvane 2>/dev/null)"

if [ "$failures" -ne 0 ]; then
  echo "clean_root_install: $failures check(s) failed"
  exit 1
fi
echo "clean_root_install: all checks passed"
