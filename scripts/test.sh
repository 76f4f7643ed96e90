#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test:
#   release  the run command's own configuration (the "app" preset) with the tests added and
#            warnings as errors: the utility, the Debian package made from it and started from a
#            scratch root, every unit and server suite, the benchmarks
#   macOS    the Objective-C++ of the macOS backend type-checked against GNUstep
#   asan     AddressSanitizer + UndefinedBehaviorSanitizer with clang: every suite, a bounded
#            fuzzing run, and the desktop, shell and end-to-end suites under a CPU load
#   tsan     ThreadSanitizer build of the core and its suites
# A stage's tests run while the next stage builds: tests wait on programs, servers and desktops
# much of the time, and the build takes the cores they leave. At the end it prints each step's
# time and the ten slowest tests.
#
#   scripts/test.sh          every stage (what CI runs)
#   scripts/test.sh --fast   the release build and its unit and server suites only: the inner loop
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

fast=0
case "${1:-}" in
  "") ;;
  --fast) fast=1 ;;
  *)
    echo "usage: scripts/test.sh [--fast]" >&2
    exit 2
    ;;
esac

bash scripts/install-deps.sh --tests || exit 1

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizer/tsan.supp"
# Paths relative to the clone, so that a second clone reuses what ccache compiled for the first.
export CCACHE_BASEDIR=$PWD
# mold links the many test executables in a fraction of the default linker's time.
linker=(-DTALVANE_LINKER=mold)

# The X11 desktop, shell and end-to-end suites: run once, in the sanitizer build, under a CPU load
# of two busy processes. Memory and undefined-behaviour faults in the desktop code show only
# there, and the load proves that they wait for events, not times.
busy_labels='^(desktop|app|e2e)$'

# Steps may run in the background, so their outcomes are kept in files, not variables.
mkdir -p build
results=build/test-results
rm -rf "$results"
mkdir -p "$results"
failed() { echo "$1" >>"$results/failed"; }

# Runs a step and records how long it took: timed LABEL COMMAND…
timed() {
  local label=$1
  shift
  local start=$SECONDS
  "$@"
  local status=$?
  printf '%-36s %5d s\n' "$label" $((SECONDS - start)) >>"$results/timings"
  return $status
}

configure() {
  local name=$1
  shift
  echo "=== $name: configure (at ${SECONDS} s)"
  if ! cmake "$@" -B "build/$name" -DTALVANE_WERROR=ON "${linker[@]}" \
    >"build/$name.configure.log" 2>&1; then
    cat "build/$name.configure.log"
    failed "$name (configure)"
    return 1
  fi
}

build() {
  local name=$1
  shift
  echo "=== $name: build $* (at ${SECONDS} s)"
  cmake --build "build/$name" -j "$jobs" "$@"
}

# ctest_run NAME LOG_SUFFIX LABEL [WRAPPER…] -- CTEST_ARGUMENTS…
ctest_run() {
  local name=$1 suffix=$2 label=$3
  shift 3
  local wrapper=()
  while [ "$1" != "--" ]; do
    wrapper+=("$1")
    shift
  done
  shift
  local log="build/$name.ctest$suffix.log"
  echo "=== $name: ctest, $label (at ${SECONDS} s)"
  (cd "build/$name" && "${wrapper[@]}" ctest -j "$jobs" --timeout 600 "$@" 2>&1) | tee "$log"
  local status=${PIPESTATUS[0]}
  local outcome
  outcome=$(grep -E 'tests passed|tests failed' "$log" | tail -n 1)
  echo "$name, $label: ${outcome:-no tests}" >>"$results/summaries"
  [ "$status" -eq 0 ] || failed "$name ($label)"
}

# Runs a function in the background with its output in build/NAME.log: background NAME FUNCTION…
background() {
  local name=$1
  shift
  echo "=== $name: started in the background, output in build/$name.log (at ${SECONDS} s)"
  "$@" >"build/$name.log" 2>&1 &
  background_pid=$!
}
# Waits for the background step and shows its output.
finish_background() {
  local name=$1
  wait "$background_pid"
  echo "=== $name: the background step's output"
  cat "build/$name.log"
}

release_build() {
  # The preset's Release build type, so that a warning only it shows fails here rather than on a
  # user's first run; the programs first, so that a fault in them is reported before the tests'.
  configure release --preset app -DTALVANE_BUILD_TESTS=ON || return 1
  timed "release: build the programs" build release --target talvane-helper talvane-server ||
    { failed "release (build of the programs)"; return 1; }
  timed "release: build the tests" build release || { failed "release (build)"; return 1; }
}

# The Debian package made from the release build: lintian, then its programs started from a
# scratch root in a private desktop.
debian_package() {
  echo "=== package: build the Debian package, check and start it (at ${SECONDS} s)"
  local deb
  if ! deb=$(bash scripts/package.sh build/release); then
    failed "package"
    return
  fi
  tests/e2e/desktop_session.sh --wm --tray --audio -- tests/package/installed_package.sh "$deb" ||
    failed "package"
  # The same package installed by apt on a Debian 12 root with nothing else (made once by
  # debootstrap, then reused from /var/cache/talvane-test-root). Several minutes even with the
  # root cached (apt sets up some 390 packages), so only when asked: TALVANE_CLEAN_ROOT=1, for
  # every change to the package, its dependencies or the build's flags.
  [ "${TALVANE_CLEAN_ROOT:-0}" = 1 ] || return 0
  echo "=== package: install it on a clean Debian root (at ${SECONDS} s)"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo tests/package/clean_root_install.sh "$deb" || failed "package (clean root)"
}

release_checks() {
  timed "package: build, check, start" debian_package
  timed "release: tests" ctest_run release "" tests -- -LE "$busy_labels|^bench$"
  timed "release: benchmarks" ctest_run release .bench benchmarks -- -L '^bench$'
}

macos_check() {
  echo "=== macos_syntax: type-check the Objective-C++ files (at ${SECONDS} s)"
  timed "macOS: type-check" bash tests/macos_syntax/check.sh || failed "macos_syntax"
}

sanitizer_build() {
  local name=$1
  shift
  configure "$name" -S . -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ "$@" || return 1
  timed "$name: build" build "$name" || { failed "$name (build)"; return 1; }
}

asan_build() {
  macos_check
  sanitizer_build asan -DTALVANE_SANITIZE=address,undefined -DTALVANE_FUZZ=ON
}

tsan_stage() {
  sanitizer_build tsan -DTALVANE_SANITIZE=thread -DTALVANE_CORE_ONLY=ON &&
    timed "tsan: tests" ctest_run tsan "" tests --
}

# The ten slowest tests of the run, with the build that ran them.
slowest_tests() {
  local log
  for log in build/*.ctest*.log; do
    [ -f "$log" ] || continue
    local name
    name=$(basename "$log" | cut -d. -f1)
    sed -nE "s/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9]+\.[0-9]+) sec.*$/\2 $name \1/p" "$log"
  done | sort -rn | head -n 10 | awk '{ printf "%8.1f s  %-8s %s\n", $1, $2, $3 }'
}

if [ "$fast" -eq 1 ]; then
  release_build && timed "release: tests" ctest_run release "" tests -- -LE "$busy_labels|^bench$"
else
  release_build
  release_ok=$?
  background asan-build asan_build
  [ "$release_ok" -eq 0 ] && release_checks
  finish_background asan-build
  if [ -f build/asan/build.ninja ] && ! grep -qx 'asan (build)' "$results/failed" 2>/dev/null; then
    background tsan tsan_stage
    timed "asan: tests" ctest_run asan "" tests -- -LE "$busy_labels"
    finish_background tsan
    timed "asan: desktop suites under load" ctest_run asan .busy "desktop suites under CPU load" \
      ../../tests/with_cpu_load.sh -- -L "$busy_labels"
  else
    timed "tsan: build and tests" tsan_stage
  fi
fi

echo "=== summary (${SECONDS} s in all)"
cat "$results/timings" 2>/dev/null
echo "--- the ten slowest tests"
slowest_tests
echo "---"
cat "$results/summaries" 2>/dev/null
if [ -s "$results/failed" ]; then
  echo "FAILED: $(paste -sd ';' "$results/failed")"
  exit 1
fi
echo "all stages passed"
