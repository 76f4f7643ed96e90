#!/usr/bin/env bash
# Makes Talvane.dmg, the disk image that the update feed names: a compressed read-only volume
# with Talvane.app at its top (where the update looks for it) and a link to /Applications for
# installing by hand. Prints the image's SHA-256 for the feed's "sha256". macOS only.
#
# Usage: scripts/make-dmg.sh [path/to/Talvane.app] [output.dmg]
#        (defaults: build/app/Talvane.app, as the "app" preset builds it, and
#        build/app/Talvane.dmg, in the repository; paths given are taken from where it is called)
set -euo pipefail
repository=$(cd "$(dirname "$0")/.." && pwd)

app=${1:-$repository/build/app/Talvane.app}
image=${2:-$repository/build/app/Talvane.dmg}

if [ "$(uname -s)" != "Darwin" ]; then
  echo "make-dmg: hdiutil and ditto exist on macOS only" >&2
  exit 1
fi
if [ ! -x "$app/Contents/MacOS/talvane-helper" ] || [ ! -f "$app/Contents/Info.plist" ]; then
  echo "make-dmg: no Talvane.app at $app (build it first, see the README)" >&2
  exit 1
fi
# A broken or unsigned bundle, or one that loads libraries from this machine's Homebrew, would
# only be refused later, on the users' machines.
codesign --verify --deep --strict "$app"
bash "$repository/packaging/macos/check-bundle.sh" "$app"

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
# ditto keeps the signature, extended attributes and permissions that cp may drop.
ditto "$app" "$staging/Talvane.app"
ln -s /Applications "$staging/Applications"

mkdir -p "$(dirname "$image")"
rm -f "$image"
hdiutil create -volname Talvane -srcfolder "$staging" -fs HFS+ -format UDZO -ov "$image" >/dev/null

digest=$(shasum -a 256 "$image" | cut -d' ' -f1)
echo "made $image"
echo "sha256 $digest"
version=$(/usr/libexec/PlistBuddy -c 'Print :CFBundleShortVersionString' "$app/Contents/Info.plist")
printf 'feed: {"version": "%s", "dmg": "%s", "sha256": "%s"}\n' "$version" "$(basename "$image")" "$digest"
