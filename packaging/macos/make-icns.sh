#!/usr/bin/env bash
# Turns the application's SVG icon into the bundle's .icns: rsvg-convert (Homebrew's librsvg)
# renders each size of an iconset, and iconutil (part of macOS) packs them.
#
# Usage: packaging/macos/make-icns.sh icon.svg Talvane.icns
set -euo pipefail

svg=$1
icns=$2
iconset=$(mktemp -d)/Talvane.iconset
mkdir -p "$iconset"
trap 'rm -rf "$(dirname "$iconset")"' EXIT
for size in 16 32 128 256 512; do
  rsvg-convert -w "$size" -h "$size" -o "$iconset/icon_${size}x${size}.png" "$svg"
  double=$((size * 2))
  rsvg-convert -w "$double" -h "$double" -o "$iconset/icon_${size}x${size}@2x.png" "$svg"
done
iconutil -c icns -o "$icns" "$iconset"
