#!/usr/bin/env bash
# brixa-host serve over the demo database: starts it on a free loopback
# port, runs the HTTP client tests against it, and expects it to end with
# status 0 after SIGTERM, which the last client test sends while a query is
# in flight. A brixa-host without its serve module beside it says so.
# Usage: serve_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1
source=$2
dir=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
"$source/host/tests/demo_folder.sh" "$source" "$dir"
export PATH="$dir/bin:$PATH"

"$bin/brixa-host" serve --listen 127.0.0.1:0 --dir "$dir" --instant-query 2>"$dir/serve.log" &
pid=$!
# Stopped once this script has ended, however it ended (were the script
# killed, serve would stay): the watcher ends the process only while it is
# still serve over this folder.
"$source/tests/support/stop_with_owner.sh" $$ sh -c 'grep -qaF -- "$2" "/proc/$1/cmdline" && kill -TERM "$1"' \
  stop "$pid" "$dir"
address=$(python3 "$source/tests/support/serve_process.py" "$dir/serve.log" "$pid")
echo "serve at $address"

export BRIXA_SERVE_ADDRESS=$address BRIXA_SERVE_PID=$pid BRIXA_HOST_DIR=$dir
status=0
"$bin/brixa_serve_client_tests" --gtest_filter='-ServeStopTest.*' || status=1
"$bin/brixa_serve_client_tests" --gtest_filter='ServeStopTest.*' || status=1

# The stop test sent SIGTERM: the server ends once its in-flight query is
# answered. A server still running a minute later has not stopped.
for _ in $(seq 600); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "serve still runs after SIGTERM" >&2
  kill -KILL "$pid"
  status=1
fi
served=0
wait "$pid" || served=$?
pid=
if [ "$served" -ne 0 ]; then
  cat "$dir/serve.log" >&2
  echo "serve ended with status $served, not 0" >&2
  status=1
fi

# Each record line starts with its UTC time.
stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z '
records=$(grep -c '\[CQrySQL::Connect\]' "$dir/serve.log" || true)
if [ "$records" -eq 0 ] || [ "$(grep -E "$stamp" "$dir/serve.log" | grep -c '\[CQrySQL::Connect\]')" -ne "$records" ]; then
  grep '\[CQrySQL::Connect\]' "$dir/serve.log" >&2 || true
  echo "serve's records do not start with their time" >&2
  status=1
fi

# The server is a module that brixa-host finds beside itself: a copy of the
# program alone in a folder cannot serve, and says which module it lacks.
mkdir "$dir/alone"
cp "$bin/brixa-host" "$dir/alone/"
alone=0
# From that folder: the build's search path has empty entries, which stand
# for the current folder.
(cd "$dir/alone" && env -u LD_LIBRARY_PATH ./brixa-host serve --listen 127.0.0.1:0 --dir "$dir" 2>"$dir/alone.log") ||
  alone=$?
if [ "$alone" -ne 1 ] || ! grep -q '^brixa-host: serve needs libbrixa_serve.so: ' "$dir/alone.log"; then
  cat "$dir/alone.log" >&2
  echo "serve without its module ended with status $alone, not 1 with the module's name" >&2
  status=1
fi
exit "$status"
