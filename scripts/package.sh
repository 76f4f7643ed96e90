#!/usr/bin/env bash
# Builds the Debian package talvane_<version>_<arch>.deb (the utility, the local transcription
# server, the desktop entry, the icon and the README) with the "app" preset. Its path is all it
# prints on standard output; the build's progress goes to standard error.
#   scripts/package.sh [BUILD_FOLDER]
# The build folder defaults to the preset's own, build/app, which the run command shares, so
# what it built already is reused. A folder that is already configured keeps its configuration:
# the test command passes the one it configured with the same preset and the tests added.
# Install the package with: sudo apt install ./build/app/package/talvane_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >&2
build=${1:-build/app}
# The run command's lock: the two never build in the same folder at once.
mkdir -p build
exec 9>build/.run.lock
flock 9
[ -f "$build/CMakeCache.txt" ] || cmake --preset app -B "$build" >/dev/null
cmake --build "$build" >&2
out="$build/package"
rm -f "$out"/talvane_*.deb
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$build/cpack.log" 2>&1 ||
  { cat "$build/cpack.log" >&2; exit 1; }
debs=("$out"/talvane_*.deb)
[ -f "${debs[0]}" ] || { echo "cpack made no package (see $build/cpack.log)" >&2; exit 1; }
echo "${debs[0]}"
