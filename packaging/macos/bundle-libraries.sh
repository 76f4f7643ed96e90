#!/usr/bin/env bash
# Makes the bundle carry the libraries it loads from outside the system (Homebrew's OpenSSL,
# fmt, spdlog and the like): each is copied into Contents/Frameworks, named @rpath/<file>,
# every reference to it rewritten to that name, and the executable given the run path
# @executable_path/../Frameworks. Libraries under /usr/lib and /System/Library stay where
# they are. Each copy is then signed with the bundle's identity, inside out: install_name_tool
# invalidates any signature it had, and the bundle's own signature, made afterwards by the
# build, seals the signed copies.
#
# Usage: packaging/macos/bundle-libraries.sh path/to/Talvane.app IDENTITY TIMESTAMP-OPTION
#        (IDENTITY "-" signs ad hoc; TIMESTAMP-OPTION is --timestamp or --timestamp=none)
# Needs otool, install_name_tool and codesign (Xcode's command line tools).
set -euo pipefail

bundle=$1
identity=$2
timestamp=$3
executable=$bundle/Contents/MacOS/talvane-helper
frameworks=$bundle/Contents/Frameworks
mkdir -p "$frameworks"

# The libraries a Mach-O file loads from outside the system and the bundle, one per line.
outside_loads() {
  otool -L "$1" | sed -n 's/^[[:space:]]\{1,\}\(.*\) (compatibility version.*$/\1/p' |
    grep -v -e '^/usr/lib/' -e '^/System/Library/' -e '^@' || true
}

# The file a load path names on this machine: @rpath and @loader_path references of a
# library copied from Homebrew are resolved against the folder it came from.
resolve() {
  local reference=$1 origin_dir=$2
  case $reference in
    @loader_path/* | @rpath/*) echo "$origin_dir/${reference#*/}" ;;
    *) echo "$reference" ;;
  esac
}

# Copies what `file` loads from outside into Frameworks, rewriting each reference, then does
# the same for each copy. `origin_dir` is where `file` came from.
carry() {
  local file=$1 origin_dir=$2 reference source name
  while IFS= read -r reference; do
    [ -n "$reference" ] || continue
    source=$(resolve "$reference" "$origin_dir")
    name=$(basename "$source")
    if [ ! -f "$frameworks/$name" ]; then
      # -L: Homebrew's opt/ paths are links into the Cellar.
      cp -L "$source" "$frameworks/$name"
      chmod u+w "$frameworks/$name"
      install_name_tool -id "@rpath/$name" "$frameworks/$name"
      carry "$frameworks/$name" "$(dirname "$(readlink -f "$source")")"
    fi
    install_name_tool -change "$reference" "@rpath/$name" "$file"
  done < <(outside_loads "$file")
}

carry "$executable" "$(dirname "$executable")"
# Homebrew builds may carry run paths of their own into its prefix; they go.
for file in "$executable" "$frameworks"/*; do
  [ -f "$file" ] || continue
  otool -l "$file" | awk '$1 == "cmd" { rpath = ($2 == "LC_RPATH") } rpath && $1 == "path" { print $2 }' |
    while IFS= read -r entry; do
      case $entry in
        @executable_path* | @loader_path*) ;;
        *) install_name_tool -delete_rpath "$entry" "$file" ;;
      esac
    done
done
if ! otool -l "$executable" | grep -q '@executable_path/../Frameworks '; then
  install_name_tool -add_rpath @executable_path/../Frameworks "$executable"
fi
for file in "$frameworks"/*; do
  [ -f "$file" ] || continue
  codesign --force --options runtime "$timestamp" --sign "$identity" "$file"
done
rmdir "$frameworks" 2>/dev/null || true
