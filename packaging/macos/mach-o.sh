# shellcheck shell=bash
# Sourced by bundle-libraries.sh and check-bundle.sh: reading the load commands of Mach-O
# files with otool and lipo, and resolving their load paths the way dyld does.

# Whether `file` reports a Mach-O file (thin or universal).
is_macho() {
  case $(file -b "$1") in
    *Mach-O*) return 0 ;;
    *) return 1 ;;
  esac
}

# Prints the thin files to read for a Mach-O file, one per line: the file itself, or each
# slice of a universal file extracted into `scratch` (otool reads only one slice of those).
thin_slices() {
  local file=$1 scratch=$2 archs arch
  archs=$(lipo -archs "$file") || return 1
  # shellcheck disable=SC2086 # the architectures are single words
  set -- $archs
  if [ $# -le 1 ]; then
    echo "$file"
    return
  fi
  for arch in "$@"; do
    lipo -thin "$arch" "$file" -output "$scratch/$arch" || return 1
    echo "$scratch/$arch"
  done
}

# The load commands of a thin file that matter here, one per line: "load <path>" for each
# library it loads, "rpath <entry>" for each run-path entry, in file order. Paths may hold
# spaces. Everything otool prints is read, so it never dies writing into a closed pipe.
load_commands() {
  local listing
  listing=$(otool -l "$1") || return 1
  awk '
    $1 == "cmd" { cmd = $2 }
    $1 == "name" || $1 == "path" {
      value = $0
      sub(/^[ \t]*(name|path) /, "", value)
      sub(/ \(offset [0-9]+\)$/, "", value)
      if (cmd == "LC_RPATH" && $1 == "path") print "rpath " value
      else if (cmd ~ /^LC_(LOAD|LOAD_WEAK|REEXPORT|LAZY_LOAD|LOAD_UPWARD)_DYLIB$/ && $1 == "name")
        print "load " value
    }' <<<"$listing"
}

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

# A run-path entry or load path with @loader_path and @executable_path replaced, as dyld does.
expand() {
  local entry=$1 loader_dir=$2 executable_dir=$3
  case $entry in
    @loader_path | @loader_path/*) echo "$loader_dir${entry#@loader_path}" ;;
    @executable_path | @executable_path/*) echo "$executable_dir${entry#@executable_path}" ;;
    *) echo "$entry" ;;
  esac
}

# The file a load path names: @rpath/<rest> is looked for under each expanded run-path
# directory given, in order (the loading file's own, then the executable's); the first that
# exists is it. Fails when no run path finds it.
locate() {
  local reference=$1 loader_dir=$2 executable_dir=$3 dir
  shift 3
  case $reference in
    @rpath/*)
      for dir in "$@"; do
        if [ -e "$dir/${reference#@rpath/}" ]; then
          echo "$dir/${reference#@rpath/}"
          return 0
        fi
      done
      return 1
      ;;
    *) expand "$reference" "$loader_dir" "$executable_dir" ;;
  esac
}

# Whether a path lies in the system's libraries and frameworks, which every Mac has.
in_system() {
  case $(normalize "$1") in
    /usr/lib/* | /System/Library/*) return 0 ;;
    *) return 1 ;;
  esac
}
