#!/usr/bin/env bash
# Installs what is missing, builds the utility and runs it in the current X11 session.
# The build configuration is the "app" preset, which the test command builds as well.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset app >/dev/null
cmake --build build/app --target talvane-helper
exec build/app/src/app/talvane-helper
