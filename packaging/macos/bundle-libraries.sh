#!/usr/bin/env bash
# Makes the bundle carry the libraries it loads from outside the system (Homebrew's OpenSSL,
# fmt, spdlog and the like): each is copied into Contents/Frameworks, named @rpath/<file>,
# every reference to it rewritten to that name, and the executable given the run path
# @executable_path/../Frameworks. Loads by @rpath, @loader_path and @executable_path are
# followed as dyld follows them, so a library that finds a sibling through its own run path
# brings the sibling along; every slice of a universal file is read and rewritten. Libraries
# under /usr/lib and /System/Library stay where they are. Each copy is then signed with the
# bundle's identity, inside out: install_name_tool invalidates any signature it had, and the
# bundle's own signature, made afterwards by the build, seals the signed copies. Running it
# again on a bundled app changes nothing.
#
# Usage: packaging/macos/bundle-libraries.sh path/to/Talvane.app IDENTITY TIMESTAMP-OPTION
#        (IDENTITY "-" signs ad hoc; TIMESTAMP-OPTION is --timestamp or --timestamp=none)
# Needs otool, install_name_tool, lipo and codesign (Xcode's command line tools) and file.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=mach-o.sh
source "$(dirname "$0")/mach-o.sh"

bundle=$(cd "$1" && pwd -P)
identity=$2
timestamp=$3
executable_dir=$bundle/Contents/MacOS
executable=$executable_dir/talvane-helper
frameworks=$bundle/Contents/Frameworks
mkdir -p "$frameworks"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "bundle-libraries: $*" >&2
  exit 1
}

inside_bundle() { [ "${1#"$bundle"/}" != "$1" ]; }

# The thin files of a Mach-O file, into the array `slices`, each universal file in a scratch
# folder of its own.
serial=0
read_slices() {
  local listing
  serial=$((serial + 1))
  mkdir "$scratch/$serial"
  listing=$(thin_slices "$1" "$scratch/$serial") || fail "${1#"$bundle"/}: not a Mach-O file"
  mapfile -t slices <<<"$listing"
}

# The executable's run-path directories, which dyld searches for every library's @rpath loads
# after the library's own.
executable_rpath_dirs=()
read_slices "$executable"
for slice in "${slices[@]}"; do
  commands=$(load_commands "$slice") || fail "otool cannot read ${executable#"$bundle"/}"
  while IFS= read -r line; do
    case $line in
      "rpath "*)
        executable_rpath_dirs+=("$(expand "${line#rpath }" "$executable_dir" "$executable_dir")")
        ;;
    esac
  done <<<"$commands"
done

# The Mach-O files still to rewrite: their path in the bundle, the folder their @loader_path
# meant where they came from, and the install name to give them ("" keeps theirs).
queue=() origins=() ids=()
declare -A queued=()
enqueue() {
  [ -z "${queued[$1]:-}" ] || return 0
  queued[$1]=1
  queue+=("$1")
  origins+=("$2")
  ids+=("$3")
}

# Carries the outside library at `source` (its real path `real`) into Frameworks, once per
# real file, and sets `carried` to its file name there. Two different libraries with one file
# name get different names.
declare -A name_of=() taken=()
carry() {
  local source=$1 real=$2 base name n=1
  if [ -n "${name_of[$real]:-}" ]; then
    carried=${name_of[$real]}
    return
  fi
  base=$(basename "$source")
  name=$base
  while [ -n "${taken[$name]:-}" ] || { [ -e "$frameworks/$name" ] && ! cmp -s "$real" "$frameworks/$name"; }; do
    n=$((n + 1))
    name=$n-$base
  done
  taken[$name]=1
  name_of[$real]=$name
  # -L: Homebrew's opt/ paths are links into the Cellar.
  cp -L "$source" "$frameworks/$name"
  chmod u+w "$frameworks/$name"
  enqueue "$frameworks/$name" "$(dirname "$source")" "@rpath/$name"
  carried=$name
}

# Rewrites one thin file of `file` (its path in the bundle).
rewrite_slice() {
  local slice=$1 file=$2 origin_dir=$3 id=$4 line reference source real entry
  local loads=() rpaths=() own_dirs=() commands
  commands=$(load_commands "$slice") || fail "otool cannot read ${file#"$bundle"/}"
  while IFS= read -r line; do
    case $line in
      "load "*) loads+=("${line#load }") ;;
      "rpath "*)
        rpaths+=("${line#rpath }")
        own_dirs+=("$(expand "${line#rpath }" "$origin_dir" "$executable_dir")")
        ;;
    esac
  done <<<"$commands"
  [ -z "$id" ] || install_name_tool -id "$id" "$slice"
  for reference in "${loads[@]}"; do
    case $reference in
      /*) ! in_system "$reference" || continue ;;
    esac
    source=$(locate "$reference" "$origin_dir" "$executable_dir" \
      "${own_dirs[@]}" "${executable_rpath_dirs[@]}") ||
      fail "${file#"$bundle"/} loads $reference, which none of its run paths finds"
    [ -f "$source" ] || fail "${file#"$bundle"/} loads $reference, but $source is no file"
    real=$(readlink -f "$source")
    if inside_bundle "$real"; then
      enqueue "$real" "$(dirname "$real")" ""
      continue
    fi
    carry "$source" "$real"
    [ "$reference" = "@rpath/$carried" ] ||
      install_name_tool -change "$reference" "@rpath/$carried" "$slice"
  done
  # Run paths into the build machine (Homebrew's prefix) go; those inside the bundle stay.
  for entry in "${rpaths[@]}"; do
    inside_bundle "$(normalize "$(expand "$entry" "$(dirname "$file")" "$executable_dir")")" ||
      install_name_tool -delete_rpath "$entry" "$slice"
  done
  if [ "$file" = "$executable" ]; then
    commands=$(load_commands "$slice") || fail "otool cannot read ${file#"$bundle"/}"
    grep -qxF "rpath @executable_path/../Frameworks" <<<"$commands" ||
      install_name_tool -add_rpath @executable_path/../Frameworks "$slice"
  fi
}

enqueue "$executable" "$executable_dir" ""
for ((i = 0; i < ${#queue[@]}; i++)); do
  read_slices "${queue[i]}"
  for slice in "${slices[@]}"; do
    rewrite_slice "$slice" "${queue[i]}" "${origins[i]}" "${ids[i]}"
  done
  # A universal file is put back together from its rewritten slices.
  if [ "${slices[0]}" != "${queue[i]}" ]; then
    lipo -create "${slices[@]}" -output "${queue[i]}"
  fi
done

for file in "$frameworks"/*; do
  if [ ! -f "$file" ] || [ -L "$file" ]; then
    continue
  fi
  codesign --force --options runtime "$timestamp" --sign "$identity" "$file"
done
rmdir "$frameworks" 2>/dev/null || true
