#!/usr/bin/env bash
# brixa-host bench over the demo database: eight threads get every reply to
# their own request, and the counts of failures and misattributed replies
# are what the requests make them.
# Usage: bench_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1
source=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$source/host/tests/demo_folder.sh" "$source" "$dir"
export PATH="$dir/bin:$PATH"

bench() {
  local out=$1
  shift
  local status=0
  "$bin/brixa-host" bench --dir "$dir" --json "$@" >"$dir/$out.json" 2>"$dir/$out.log" || status=$?
  echo "$status" >"$dir/$out.status"
}

# Each reply must carry its own sequence number.
bench numbered --threads 8 --requests 2000 \
  '<q queryName="即时查询" queryCondition="select {seq} as n from dual"/>'

# Three requests in turn, 100 of each: replies that differ from the first
# one to the same text (random), failure replies (a missing table), and
# replies without their sequence number.
bench mixed --threads 4 --requests 300 \
  '<q queryName="即时查询" queryCondition="select random() as r from dual"/>' \
  '<q queryName="即时查询" queryCondition="select * from tbalance"/>' \
  '<q queryName="即时查询" queryCondition="select 7 as n from dual where {seq} &gt; 0"/>'

python3 - "$dir" <<'PY'
import json
import sys

folder = sys.argv[1]

def run(name):
    with open(f"{folder}/{name}.json") as report, open(f"{folder}/{name}.status") as status:
        return json.load(report), int(status.read())

numbered, status = run("numbered")
print("numbered:", numbered)
assert status == 0, status
assert numbered["requests"] == 2000 and numbered["threads"] == 8, numbered
assert numbered["failures"] == 0, numbered
assert numbered["misattributed"] == 0, numbered
assert numbered["log_lines"] == 0, numbered
assert numbered["reply_bytes"] > 0 and numbered["latency_ms"]["max"] >= numbered["latency_ms"]["p50"], numbered

mixed, status = run("mixed")
print("mixed:", mixed)
assert status == 1, status
assert mixed["requests"] == 300, mixed
assert mixed["failures"] == 100, mixed
assert mixed["misattributed"] == 200, mixed
assert mixed["log_lines"] >= 100, mixed
PY
