#!/usr/bin/env bash
# Installs what is missing, builds the utility exactly as the run command does (with warnings as
# errors), then builds and runs every test three times: a normal build (with the benchmarks), an
# AddressSanitizer + UndefinedBehaviorSanitizer build with clang (which also runs the fuzzers for
# a bounded time), and a ThreadSanitizer build of the core.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests || exit 1

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizer/tsan.supp"

failed=()
summaries=()
# The X11 desktop, shell and end-to-end suites, run apart under a CPU load of two busy processes.
busy_labels='^(desktop|app|e2e)$'

# The run command's own configuration (the "app" preset): built, not tested, so that a warning
# only its build type shows fails here rather than on a user's first run.
run_config() {
  echo "=== run-config: configure and build (at ${SECONDS} s)"
  if ! cmake --preset app -B build/run-config -DTALVANE_WERROR=ON \
    >build/run-config.configure.log 2>&1; then
    cat build/run-config.configure.log
    failed+=("run-config (configure)")
    return
  fi
  cmake --build build/run-config -j "$jobs" --target talvane-helper talvane-server || failed+=("run-config (build)")
}

# The Debian package made from the run command's build: lintian, then its programs started from
# a scratch root in a private desktop.
debian_package() {
  echo "=== package: build the Debian package, check and start it (at ${SECONDS} s)"
  local deb
  if ! deb=$(bash scripts/package.sh build/run-config); then
    failed+=("package")
    return
  fi
  tests/e2e/desktop_session.sh --wm --tray --audio -- tests/package/installed_package.sh "$deb" ||
    failed+=("package")
  # The same package installed by apt on a Debian 12 root with nothing else (made once by
  # debootstrap, then reused from /var/cache/talvane-test-root). Several minutes even with the
  # root cached (apt sets up some 390 packages), so only when asked: TALVANE_CLEAN_ROOT=1, for
  # every change to the package, its dependencies or the build's flags.
  [ "${TALVANE_CLEAN_ROOT:-0}" = 1 ] || return 0
  echo "=== package: install it on a clean Debian root (at ${SECONDS} s)"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo tests/package/clean_root_install.sh "$deb" || failed+=("package (clean root)")
}

# The macOS backend's Objective-C++, type-checked against GNUstep's headers (no Mac here).
macos_syntax() {
  echo "=== macos_syntax: type-check the Objective-C++ files (at ${SECONDS} s)"
  bash tests/macos_syntax/check.sh || failed+=("macos_syntax")
}

stage() {
  local name=$1
  shift
  echo "=== $name: configure and build (at ${SECONDS} s)"
  if ! cmake -S . -B "build/$name" -G Ninja -DTALVANE_WERROR=ON "$@" >"build/$name.configure.log" 2>&1; then
    cat "build/$name.configure.log"
    failed+=("$name (configure)")
    return
  fi
  if ! cmake --build "build/$name" -j "$jobs"; then
    failed+=("$name (build)")
    return
  fi
  echo "=== $name: ctest (at ${SECONDS} s)"
  local log="build/$name.ctest.log"
  (cd "build/$name" && ctest -j "$jobs" --timeout 600 -LE "$busy_labels" 2>&1) | tee "$log"
  local status=${PIPESTATUS[0]}
  summaries+=("$name: $(grep -E 'tests passed|tests failed' "$log" | tail -n 1)")
  [ "$status" -eq 0 ] || failed+=("$name (tests)")
  # The suites that drive a desktop, on a busy machine: they must wait for events, not times.
  echo "=== $name: ctest of the desktop suites under CPU load (at ${SECONDS} s)"
  log="build/$name.ctest-busy.log"
  (cd "build/$name" && ../../tests/with_cpu_load.sh ctest -j "$jobs" --timeout 600 \
    -L "$busy_labels" --no-tests=ignore 2>&1) | tee "$log"
  status=${PIPESTATUS[0]}
  local outcome
  outcome=$(grep -E 'tests passed|tests failed' "$log" | tail -n 1)
  summaries+=("$name under load: ${outcome:-no desktop suites in this build}")
  [ "$status" -eq 0 ] || failed+=("$name (tests under load)")
}

mkdir -p build
run_config
debian_package
macos_syntax
stage release -DCMAKE_BUILD_TYPE=RelWithDebInfo
stage asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTALVANE_SANITIZE=address,undefined -DTALVANE_FUZZ=ON
stage tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTALVANE_SANITIZE=thread -DTALVANE_CORE_ONLY=ON

echo "=== summary (${SECONDS} s in all)"
printf '%s\n' "${summaries[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all stages passed"
