#!/usr/bin/env bash
# talvane-server through clients nobody here wrote: the official "openai" package from the npm
# registry (installed into WORK on first use, at the pinned version) and curl -F.
# Usage: run.sh TALVANE_SERVER WORK
set -euo pipefail

server_bin=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
openai_version=5.7.0

mkdir -p "$work"
installed=$(node -e "try{console.log(require('$work/node_modules/openai/package.json').version)}catch(e){}")
if [ "$installed" != "$openai_version" ]; then
  npm install --prefix "$work" --no-audit --no-fund --no-save --loglevel=error \
    "openai@$openai_version"
fi

flite -voice kal16 -t "Please send the report to the team before lunch." -o "$work/speech.wav"
printf 'this is not a recording' >"$work/not-audio.wav"

token="openai-client-test-$$"
# The server stops when this script's end of the pipe closes, however the script ends.
coproc SERVER {
  TALVANE_SERVER_TOKEN=$token exec "$server_bin" --port 0 --recognizers 1 \
    --token-file "$work/unused-token" --until-stdin-closes 2>"$work/server.log"
}
trap 'kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true' EXIT
read -r -t 120 word url <&"${SERVER[0]}"
[ "$word" = listening ] || { echo "server did not start"; cat "$work/server.log"; exit 1; }

# The form as curl -F sends it.
answer=$(curl -sS -H "Authorization: Bearer $token" -F "file=@$work/speech.wav" \
  -F model=whisper-1 -F response_format=json "$url/v1/audio/transcriptions")
echo "curl: $answer"
node -e 'const a = JSON.parse(process.argv[1]); if (!/report/.test(a.text)) process.exit(1);' \
  "$answer"
status=$(curl -sS -o /dev/null -w '%{http_code}' -F "file=@$work/speech.wav" -F model=whisper-1 \
  "$url/v1/audio/transcriptions")
[ "$status" = 401 ] || { echo "curl without a token: status $status"; exit 1; }

NODE_PATH="$work/node_modules" node "$here/client.mjs" "$url" "$token" "$work"
# The model asked for is named in the request's log line.
grep -q 'model "my-whisper"' "$work/server.log" || { cat "$work/server.log"; exit 1; }
echo "openai client test passed"
