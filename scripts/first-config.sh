#!/usr/bin/env bash
# Writes the first configuration of a utility that comes with its own transcription server:
#   first-config.sh PORT
# Nothing happens when a configuration exists. Otherwise: the server's token file (a fresh
# random token, kept when one is stored), a configuration sending dictation to
# http://127.0.0.1:PORT with that token, the default key and the local clean-up, and the marker
# that makes the utility's next start open its welcome form with these values. The utility
# starts the server itself whenever its configuration names it this way.
set -euo pipefail
port=$1
umask 077

xdg_dir() {  # xdg_dir VARIABLE FALLBACK: as the utility reads it, only an absolute path counts
  local value=${!1:-}
  if [[ $value == /* ]]; then echo "$value"; else echo "$HOME/$2"; fi
}
config_dir="$(xdg_dir XDG_CONFIG_HOME .config)/talvane"
config="$config_dir/config.toml"
token_file="$config_dir/server-token"
[ -e "$config" ] && exit 0

mkdir -p "$config_dir"
if ! [ -s "$token_file" ] || [ -z "$(tr -d '[:space:]' <"$token_file")" ]; then
  od -An -N32 -tx1 /dev/urandom | tr -d ' \n' >"$token_file.new"
  echo >>"$token_file.new"
  mv "$token_file.new" "$token_file"
fi
token=$(tr -d '[:space:]' <"$token_file")
# As the utility saves it: eight keys, readable by its owner only.
printf '%s\n' "server_url = \"http://127.0.0.1:$port\"" "api_token = \"$token\"" \
  'hotkey = "right_control"' 'cleanup = true' 'cleanup_engine = "local"' \
  'microphone = ""' 'launch_at_login = false' 'click_sound = false' >"$config.new"
mv "$config.new" "$config"
: >"$config_dir/show-welcome"
echo "talvane: configuration written to $config for the local transcription server at" \
  "http://127.0.0.1:$port"
