#!/usr/bin/env bash
# Runs a command while two busy processes of our own take the CPU, as on a user's busy machine:
#   tests/with_cpu_load.sh COMMAND…
# The command's status is the script's. The busy processes end with it, or with this script.
busy=()
stop_busy() {
  [ ${#busy[@]} -eq 0 ] && return
  kill "${busy[@]}" 2>/dev/null
  wait "${busy[@]}" 2>/dev/null
  busy=()
}
trap stop_busy EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for _ in 1 2; do
  sh -c 'while :; do :; done' </dev/null >/dev/null 2>&1 &
  busy+=($!)
done
"$@"
