#!/usr/bin/env bash
# Without a reachable X display the utility stops at once with a clear message on standard
# error and in the log, after the start-up summary, and does not crash.
#   no_display_e2e.sh HELPER
set -uo pipefail
helper=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/talvane-nodisplay-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

for display in "" ":999"; do
  home="$work/home${display//:/_}"
  mkdir -p "$home"
  if [ -z "$display" ]; then
    expected="cannot start the desktop: X11: DISPLAY is not set"
    env -i HOME="$home" PATH=/usr/bin:/bin timeout 20 "$helper" 2>"$home/stderr"
  else
    expected="cannot start the desktop: X11: cannot open display $display"
    env -i HOME="$home" PATH=/usr/bin:/bin DISPLAY="$display" timeout 20 "$helper" \
      2>"$home/stderr"
  fi
  status=$?
  log="$home/.local/state/talvane/talvane-helper.log"
  echo "DISPLAY=[$display]: exit status $status; stderr: $(cat "$home/stderr")"
  if [ "$status" -ne 1 ]; then echo "FAILED: exit status $status, not 1"; failures=$((failures + 1)); fi
  if ! grep -qxF "talvane-helper: $expected" "$home/stderr"; then
    echo "FAILED: standard error lacks: $expected"; failures=$((failures + 1))
  fi
  if ! grep -qF "[error] $expected" "$log" || ! grep -q "ready false" "$log"; then
    echo "FAILED: the log lacks the summary or the error"; cat "$log"; failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ] || { echo "no display: $failures check(s) failed"; exit 1; }
echo "no display: all checks passed"
