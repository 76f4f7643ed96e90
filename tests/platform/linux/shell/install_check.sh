#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks what the applications menu needs:
#   install_check.sh BUILD_DIR
set -uo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/talvane-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || {
  cat "$prefix.log"; rm -f "$prefix.log"; exit 1
}
rm -f "$prefix.log"

failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
entry="$prefix/share/applications/talvane-helper.desktop"
icon="$prefix/share/icons/hicolor/scalable/apps/talvane-helper.svg"
check "the program is installed and runnable" test -x "$prefix/bin/talvane-helper"
check "the desktop entry is installed" test -f "$entry"
check "it starts the installed program by name" grep -qx "Exec=talvane-helper" "$entry"
check "it names the installed icon" grep -qx "Icon=talvane-helper" "$entry"
check "it is an application entry" grep -qx "Type=Application" "$entry"
check "the icon is installed" test -f "$icon"
check "the icon is an SVG" grep -q "<svg " "$icon"
[ "$failures" -eq 0 ]
