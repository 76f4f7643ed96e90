#!/usr/bin/env bash
# Installs what is missing, builds the utility and its local transcription server (the "app"
# preset, which the test command builds as well), writes a first configuration naming that
# server when there is none, and runs the utility in the current X11 session. The utility starts
# the server (talvane-server: speech recognition on this machine) itself whenever its
# configuration names it, from any launcher, and stops it when it ends. TALVANE_LOCAL_PORT
# chooses the port at the first run (default 8800). Two runs at once take turns to build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
mkdir -p build
exec 9>build/.run.lock
flock 9
# CMake re-runs itself from the build when its files change; only a new folder needs it here.
[ -f build/app/CMakeCache.txt ] || cmake --preset app >/dev/null
set +e
cmake --build build/app --target talvane-helper talvane-server |
  grep --line-buffered -vx 'ninja: no work to do\.'
built=${PIPESTATUS[0]}
set -e
[ "$built" -eq 0 ] || exit "$built"
bash scripts/first-config.sh "${TALVANE_LOCAL_PORT:-8800}"
exec 9>&-
exec build/app/src/app/talvane-helper
