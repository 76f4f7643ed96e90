#!/usr/bin/env bash
# Refuses an application bundle that would not start on a Mac without the build machine's
# libraries (Homebrew's, say). Every load of every slice of every Mach-O file in it must
# resolve, as dyld resolves @rpath, @loader_path and @executable_path, to a Mach-O regular
# file inside the bundle, or name the system's libraries and frameworks (/usr/lib,
# /System/Library), paths taken with ".." worked out. Run-path entries must stay inside the
# bundle, no symbolic link in it may lead out, and a file named .dylib must be Mach-O.
# Lists every offence and exits 1; exits 0 when the bundle is self-contained.
#
# Usage: packaging/macos/check-bundle.sh path/to/Talvane.app
# Needs otool and lipo (Xcode's command line tools) and file.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=mach-o.sh
source "$(dirname "$0")/mach-o.sh"

if [ $# -ne 1 ] || [ ! -d "$1/Contents" ]; then
  echo "usage: $0 path/to/Talvane.app" >&2
  exit 2
fi
bundle=$(cd "$1" && pwd -P)
executable_dir=$bundle/Contents/MacOS
executable=$executable_dir/talvane-helper
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
checked=0
refuse() {
  echo "check-bundle: ${1#"$bundle"/}: $2" >&2
  failures=$((failures + 1))
}

inside_bundle() { [ "${1#"$bundle"/}" != "$1" ]; }

# Whether `path` is, with ".." worked out and links followed, a Mach-O regular file inside
# the bundle; otherwise says why not through `refuse` for `file`.
carried_file() {
  local file=$1 reference=$2 path=$3 real
  if ! inside_bundle "$(normalize "$path")"; then
    refuse "$file" "loads $reference from outside the bundle and the system"
    return
  fi
  real=$(readlink -f "$path" || true)
  if [ ! -e "$path" ]; then
    refuse "$file" "loads $reference, which is not in the bundle"
  elif [ -z "$real" ] || ! inside_bundle "$real"; then
    refuse "$file" "loads $reference, a link to ${real:-nothing} outside the bundle"
  elif [ ! -f "$real" ] || ! is_macho "$real"; then
    refuse "$file" "loads $reference, which is not a Mach-O file"
  fi
}

# The Mach-O files' slices, read once: thin file -> the bundle file it belongs to.
slice_files=() slice_owners=()
serial=0
while IFS= read -r -d '' file; do
  case $file in
    *.dylib) is_macho "$file" || refuse "$file" "is named .dylib but is not a Mach-O file" ;;
  esac
  is_macho "$file" || continue
  checked=$((checked + 1))
  serial=$((serial + 1))
  mkdir "$scratch/$serial"
  if ! listing=$(thin_slices "$file" "$scratch/$serial"); then
    refuse "$file" "lipo cannot read it"
    continue
  fi
  while IFS= read -r slice; do
    slice_files+=("$slice")
    slice_owners+=("$file")
  done <<<"$listing"
done < <(find "$bundle" -type f -print0)

# No link may lead out of the bundle: a carried library or the Frameworks folder that points
# at the build machine would load its files, not the bundle's.
while IFS= read -r -d '' link; do
  real=$(readlink -f "$link" || true)
  if [ -z "$real" ] || ! inside_bundle "$real"; then
    refuse "$link" "is a link to ${real:-nothing} outside the bundle"
  fi
done < <(find "$bundle" -type l -print0)

# The executable's run-path directories, searched for every file's @rpath loads after its own.
executable_rpath_dirs=()
for ((i = 0; i < ${#slice_files[@]}; i++)); do
  [ "${slice_owners[i]}" = "$executable" ] || continue
  commands=$(load_commands "${slice_files[i]}") || continue
  while IFS= read -r line; do
    case $line in
      "rpath "*)
        executable_rpath_dirs+=("$(expand "${line#rpath }" "$executable_dir" "$executable_dir")")
        ;;
    esac
  done <<<"$commands"
done

for ((i = 0; i < ${#slice_files[@]}; i++)); do
  file=${slice_owners[i]}
  file_dir=$(dirname "$file")
  if ! commands=$(load_commands "${slice_files[i]}"); then
    refuse "$file" "otool cannot read its load commands"
    continue
  fi
  loads=() own_dirs=()
  while IFS= read -r line; do
    case $line in
      "load "*) loads+=("${line#load }") ;;
      "rpath "*)
        entry=${line#rpath }
        resolved=$(expand "$entry" "$file_dir" "$executable_dir")
        own_dirs+=("$resolved")
        case $entry in
          @loader_path | @loader_path/* | @executable_path | @executable_path/*)
            resolved=$(normalize "$resolved")
            [ "$resolved" = "$bundle" ] || inside_bundle "$resolved" ||
              refuse "$file" "searches $entry, outside the bundle"
            ;;
          *) refuse "$file" "searches $entry, outside the bundle" ;;
        esac
        ;;
    esac
  done <<<"$commands"
  for reference in "${loads[@]}"; do
    case $reference in
      /*)
        in_system "$reference" ||
          refuse "$file" "loads $reference from outside the bundle and the system"
        ;;
      @rpath/*)
        if path=$(locate "$reference" "$file_dir" "$executable_dir" \
          "${own_dirs[@]}" "${executable_rpath_dirs[@]}"); then
          carried_file "$file" "$reference" "$path"
        else
          refuse "$file" "loads $reference, which no run path finds in the bundle"
        fi
        ;;
      @loader_path/* | @executable_path/*)
        carried_file "$file" "$reference" "$(expand "$reference" "$file_dir" "$executable_dir")"
        ;;
      *) refuse "$file" "loads $reference, which dyld cannot resolve" ;;
    esac
  done
done

if [ "$checked" -eq 0 ]; then
  echo "check-bundle: no Mach-O file in $bundle" >&2
  exit 1
fi
if [ "$failures" -gt 0 ]; then
  echo "check-bundle: $bundle is not self-contained ($failures problem(s))" >&2
  exit 1
fi
echo "check-bundle: $checked Mach-O file(s) in $bundle load only the system and the bundle"
