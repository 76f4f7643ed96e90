#!/usr/bin/env bash
# Installs what is missing, builds the utility and the local transcription server, and runs the
# utility in the current X11 session. The build configuration is the "app" preset, which the test
# command builds as well.
#
# With no configuration file, the local server (talvane-server: speech recognition on this
# machine) is started on a loopback port with a token of its own, a configuration pointing at it
# is written, and the server is stopped when the utility ends. Later runs start it again the same
# way as long as the configuration points at it with its token. A configuration naming any other
# server is left alone. TALVANE_LOCAL_PORT chooses the port at the first run (default 8800).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset app >/dev/null
cmake --build build/app --target talvane-helper talvane-server
helper=build/app/src/app/talvane-helper
server=build/app/src/server/talvane-server

xdg_dir() {  # xdg_dir VARIABLE FALLBACK: as the utility reads it, only an absolute path counts
  local value=${!1:-}
  if [[ $value == /* ]]; then echo "$value"; else echo "$HOME/$2"; fi
}
config_dir="$(xdg_dir XDG_CONFIG_HOME .config)/talvane"
config="$config_dir/config.toml"
token_file="$config_dir/server-token"
server_log="$(xdg_dir XDG_STATE_HOME .local/state)/talvane/talvane-server.log"

config_value() {  # a string setting as the utility writes it: key = "value"
  sed -n "s/^$1 = \"\(.*\)\"\$/\1/p" "$config" | head -n 1
}
stored_token() { tr -d '[:space:]' <"$token_file"; }

local_port=""
if [ ! -e "$config" ]; then
  local_port=${TALVANE_LOCAL_PORT:-8800}
elif [ -s "$token_file" ] && [[ $(config_value server_url) =~ ^http://127\.0\.0\.1:([0-9]+)$ ]]; then
  port=${BASH_REMATCH[1]}
  [ "$(config_value api_token)" = "$(stored_token)" ] && local_port=$port
fi
if [ -z "$local_port" ]; then
  exec "$helper"
fi

mkdir -p "$(dirname "$server_log")"
server_out=$(mktemp)
"$server" --port "$local_port" --token-file "$token_file" >"$server_out" 2>>"$server_log" &
server_pid=$!
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  rm -f "$server_out"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

# Loading the speech model takes a moment; the server says when it serves.
for _ in $(seq 600); do
  grep -q '^listening ' "$server_out" && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "talvane-server did not start (port $local_port; another one with" \
      "TALVANE_LOCAL_PORT=N at the first run). From $server_log:" >&2
    tail -n 3 "$server_log" >&2
    exit 1
  fi
  sleep 0.1
done
grep -q '^listening ' "$server_out" || { echo "talvane-server did not start in time" >&2; exit 1; }

if [ ! -e "$config" ]; then
  # As the utility saves it: eight keys, readable by its owner only. The local clean-up
  # capitalises, ends sentences and turns spoken "comma", "period", … into marks.
  token=$(stored_token | sed 's/\\/\\\\/g; s/"/\\"/g')
  (
    umask 077
    mkdir -p "$config_dir"
    printf '%s\n' "server_url = \"http://127.0.0.1:$local_port\"" "api_token = \"$token\"" \
      'hotkey = "right_control"' 'cleanup = true' 'cleanup_engine = "local"' \
      'microphone = ""' 'launch_at_login = false' 'click_sound = false' >"$config.new"
    mv "$config.new" "$config"
  )
  echo "talvane: using the local transcription server at http://127.0.0.1:$local_port" \
    "(configuration written to $config)"
fi
"$helper"
