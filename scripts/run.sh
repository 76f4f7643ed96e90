#!/usr/bin/env bash
# Installs what is missing, builds the utility and runs it in the current X11 session.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVANE_BUILD_TESTS=OFF
cmake --build build/app --target talvane-helper
exec build/app/src/app/talvane-helper
