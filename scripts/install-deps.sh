#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Quick when everything is present: apt is only touched for missing packages.
set -euo pipefail

build_packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  libcurl4-openssl-dev libssl-dev libspdlog-dev libfmt-dev libtomlplusplus-dev nlohmann-json3-dev
  qt6-base-dev libqt6svg6 libpulse-dev libx11-dev libxi-dev libxtst-dev
  libcpp-httplib-dev libboost-dev libpocketsphinx-dev pocketsphinx-en-us libxml2-dev
  dpkg-dev file help2man
  libwayland-dev qt6-wayland wtype wl-clipboard
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev openssl mold ccache
  xvfb x11-utils x11-xkb-utils xdotool xclip imagemagick openbox dbus-x11 xterm stterm trayer
  pulseaudio pulseaudio-utils sox espeak-ng flite pocketsphinx
  libgnustep-gui-dev gnustep-make
  lintian debootstrap curl iproute2
  llvm-14 lld-14
  sway foot
  mutter xdg-desktop-portal xdg-desktop-portal-gnome
  kwin-wayland xdg-desktop-portal-kde qtwayland5 libglib2.0-bin dbus-bin
  grim xwayland
  nodejs
)

packages=("${build_packages[@]}")
if [ "${1:-}" = "--tests" ]; then
  packages+=("${test_packages[@]}")
  # The server's test with the npm "openai" client: NodeSource's nodejs brings npm along,
  # Debian's has it as a package of its own.
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
