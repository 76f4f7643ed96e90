#!/usr/bin/env bash
# Type-checks every Objective-C++ file of the macOS backend on Linux: clang parses each one
# with automatic reference counting against GNUstep's Foundation and AppKit headers, and, for
# what GNUstep lacks, against the declarations in include/ (written from Apple's documentation).
# Nothing is compiled to code or run: a Mac build uses Apple's SDK. Unknown selectors, wrong
# argument types, missing includes and warnings fail the check.
#
# Usage: check.sh [FILE.mm...]   (default: every src/platform/macos/*.mm and src/app/*_macos.mm)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tests/macos_syntax
out=$root/build/macos-syntax

gnustep_headers=$(gnustep-config --variable=GNUSTEP_SYSTEM_HEADERS 2>/dev/null || true)
[ -d "$gnustep_headers/AppKit" ] || gnustep_headers=/usr/include/GNUstep
if [ ! -f "$gnustep_headers/AppKit/AppKit.h" ]; then
  echo "macos_syntax: GNUstep's AppKit headers are missing (Debian: libgnustep-gui-dev)" >&2
  exit 1
fi
# GNUstep on Debian is built for gcc's Objective-C runtime, whose headers come with gcc.
gcc_objc=$(dirname "$(gcc -print-file-name=include/objc/objc.h)")
gcc_objc=${gcc_objc%/objc}
if [ ! -f "$gcc_objc/objc/runtime.h" ]; then
  echo "macos_syntax: gcc's Objective-C runtime headers are missing (Debian: libobjc-12-dev)" >&2
  exit 1
fi

# The build settings header, with stand-in values: only its declarations matter here.
mkdir -p "$out/generated/core"
sed -e 's/@PROJECT_VERSION@/0.0.0/' -e 's/@TALVANE_SERVER_HOST@/localhost/' \
  -e 's/@TALVANE_LEGACY_PRIVATE_HOST@/localhost/' \
  "$root/cmake/build_settings.h.in" >"$out/generated/core/build_settings.h"

flags=(
  -std=c++20 -fsyntax-only -x objective-c++
  -fobjc-arc -fobjc-runtime=gnustep-2.0 -fblocks -fobjc-exceptions
  -Wall -Wextra -Werror -Wobjc-method-access -Wundeclared-selector -Wswitch
  -Wno-unused-command-line-argument
  # GNUstep declares delegate protocol methods required that Apple makes optional, and window
  # options as separate unnamed enumerations where Apple has one option type.
  -Wno-protocol -Wno-deprecated-anon-enum-enum-conversion
  -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_GUI_LIBRARY=1 -DGNU_RUNTIME=1
  -I"$root/src" -I"$out/generated"
  -isystem "$here/include" -isystem "$gnustep_headers" -isystem "$gcc_objc"
)

probes=()
if [ $# -gt 0 ]; then
  files=("$@")
else
  files=("$root"/src/platform/macos/*.mm "$root"/src/app/*_macos.mm)
  probes=("$here"/must_fail/*.mm)
fi
failed=()
for file in "${files[@]}"; do
  if ! clang++ "${flags[@]}" "$file"; then
    failed+=("${file#"$root"/}")
  fi
done
# The check's own guard: each probe breaks one rule and must be refused for the reason its first
# line gives, so that a flag or a declaration too lenient cannot quietly let such mistakes pass.
for probe in "${probes[@]}"; do
  expected=$(sed -n '1s|^// expect: ||p' "$probe")
  if output=$(clang++ "${flags[@]}" "$probe" 2>&1); then
    failed+=("${probe#"$root"/} (accepted)")
  elif ! grep -qF -- "$expected" <<<"$output"; then
    echo "$output" >&2
    failed+=("${probe#"$root"/} (refused for another reason than: $expected)")
  fi
done
echo "macos_syntax: ${#files[@]} files checked, ${#probes[@]} broken probes tried"
if [ ${#failed[@]} -ne 0 ]; then
  echo "macos_syntax: FAILED: ${failed[*]}" >&2
  exit 1
fi
