#!/usr/bin/env bash
# Refuses an application bundle that would not start on a Mac without the build machine's
# libraries (Homebrew's, say): every Mach-O file in it may load only the system's libraries
# and frameworks (/usr/lib, /System/Library) and what the bundle carries (@rpath,
# @executable_path, @loader_path), and its run-path entries must stay inside the bundle.
# Lists every offending load and exits 1; exits 0 when the bundle is self-contained.
#
# Usage: packaging/macos/check-bundle.sh path/to/Talvane.app
# Needs otool (Xcode's command line tools) and file.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -d "$1/Contents" ]; then
  echo "usage: $0 path/to/Talvane.app" >&2
  exit 2
fi
bundle=$(cd "$1" && pwd -P)
executable_dir=$bundle/Contents/MacOS

# The path with "." and ".." taken out, without touching the disk (the target may not exist).
normalize() {
  local part out=()
  local IFS=/
  for part in $1; do
    case $part in
      '' | .) ;;
      ..) [ ${#out[@]} -gt 0 ] && unset 'out[${#out[@]}-1]' ;;
      *) out+=("$part") ;;
    esac
  done
  echo "/${out[*]}"
}

# Whether a run-path entry of `file` resolves inside the bundle.
rpath_inside() {
  local file=$1 entry=$2 resolved
  case $entry in
    @executable_path/* | @executable_path) resolved=$executable_dir${entry#@executable_path} ;;
    @loader_path/* | @loader_path) resolved=$(dirname "$file")${entry#@loader_path} ;;
    *) return 1 ;;
  esac
  resolved=$(normalize "$resolved")
  [ "$resolved" = "$bundle" ] || [ "${resolved#"$bundle"/}" != "$resolved" ]
}

failures=0
checked=0
refuse() {
  echo "check-bundle: ${1#"$bundle"/}: $2" >&2
  failures=$((failures + 1))
}

while IFS= read -r -d '' file; do
  # Mach-O only: scripts, property lists and resources load nothing.
  case $(file -b "$file") in
    *Mach-O*) ;;
    *) continue ;;
  esac
  checked=$((checked + 1))
  # otool -L: a header line per file (or per architecture), then one tab-indented line per
  # load command, "<path> (compatibility version …)".
  loads=$(otool -L "$file") || {
    refuse "$file" "otool cannot read it"
    continue
  }
  while IFS= read -r line; do
    case $line in
      $'\t'*) ;;
      *) continue ;;
    esac
    path=${line#$'\t'}
    path=${path% (*}
    case $path in
      /usr/lib/* | /System/Library/* | @rpath/* | @executable_path/* | @loader_path/*) ;;
      *) refuse "$file" "loads $path from outside the bundle and the system" ;;
    esac
  done <<<"$loads"
  # otool -l: each LC_RPATH command is followed by its "path <entry> (offset n)" line.
  commands=$(otool -l "$file") || {
    refuse "$file" "otool cannot read its load commands"
    continue
  }
  in_rpath=false
  while IFS= read -r line; do
    read -r key value <<<"$line" || true
    case $key in
      cmd) [ "$value" = LC_RPATH ] && in_rpath=true || in_rpath=false ;;
      path)
        if $in_rpath; then
          entry=${value% (offset *}
          rpath_inside "$file" "$entry" || refuse "$file" "searches $entry, outside the bundle"
          in_rpath=false
        fi
        ;;
    esac
  done <<<"$commands"
done < <(find "$bundle" -type f -print0)

if [ "$checked" -eq 0 ]; then
  echo "check-bundle: no Mach-O file in $bundle" >&2
  exit 1
fi
if [ "$failures" -gt 0 ]; then
  echo "check-bundle: $bundle is not self-contained ($failures problem(s))" >&2
  exit 1
fi
echo "check-bundle: $checked Mach-O file(s) in $bundle load only the system and the bundle"
