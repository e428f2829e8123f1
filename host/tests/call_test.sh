#!/usr/bin/env bash
# brixa-host call and info as a person runs them over the demo database:
# exit statuses (0, 1 for an output that cannot be written, 2 for usage
# errors and refused requests, 255 when the plug-in ends the process on a
# missing database), paths taken from the starting folder, --log, and log
# records of several lines.
# Usage: call_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
demo="$work/demo"
"$source/host/tests/demo_folder.sh" "$source" "$demo"
export PATH="$demo/bin:$PATH"
host="$bin/brixa-host"
query='<q queryName="即时查询" queryCondition="select 1 as n from dual"/>'
printf '%s' "$query" >"$work/request.xml"
printf 'ab\0cd' >"$work/nul.xml"
failures=0

# expect STATUS PATTERN COMMAND...: the exit status, and PATTERN (grep -E)
# in standard error.
expect() {
  local want=$1 pattern=$2 status=0
  shift 2
  "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
  if [ "$status" -ne "$want" ] || { [ -n "$pattern" ] && ! grep -qE -- "$pattern" "$work/err"; }; then
    echo "FAIL: $* -> $status (want $want, /$pattern/): $(head -c 400 "$work/err")" >&2
    failures=$((failures + 1))
  fi
}

expect 2 'A subcommand is required' "$host"
expect 2 'request is required' "$host" call --dir "$demo"
expect 2 'not expected|was not expected' "$host" call --dir "$demo" --bogus "$query"
expect 2 'corporation: must be a decimal integer' "$host" call --dir "$demo" --corporation '' "$query"
expect 2 'corporation: must be a decimal integer' "$host" call --dir "$demo" --corporation 0x10 "$query"
expect 2 'department' "$host" call --dir "$demo" --department 99999999999 "$query"
expect 2 'warmup: must be a decimal integer of at least 0' "$host" bench --dir "$demo" --warmup -1 "$query"
expect 2 'threads: must be at least 1' "$host" bench --dir "$demo" --threads 0 "$query"
expect 2 'requests: must be at least 1' "$host" bench --dir "$demo" --requests 0 "$query"
expect 2 'cannot read the request file' "$host" call --dir "$demo" "@$work"
expect 2 'cannot read the request file' "$host" call --dir "$demo" "@$work/missing.xml"
expect 2 'standard input \(-\) can be read only once' "$host" bench --dir "$demo" - -
expect 2 'holds a NUL byte' "$host" call --dir "$demo" "@$work/nul.xml"
expect 2 'not valid UTF-8' "$host" call --dir "$demo" "$(printf '<q a="\xff"/>')"
expect 2 'cannot open .* for appending' "$host" call --dir "$demo" --log "$work/no/such/log" "$query"
expect 0 '' "$host" info --dir "$demo"
expect 0 '数据库前后台版本一致' "$host" call --dir "$demo" --corporation -7 "$query"
grep -q '<ROW N="1" />' "$work/out" || { echo "FAIL: no row in $(cat "$work/out")" >&2; failures=$((failures + 1)); }

# A reply or record that cannot be written is exit status 1.
for command in "info --dir $demo" "call --dir $demo @$work/request.xml"; do
  status=0
  # shellcheck disable=SC2086
  "$host" $command >/dev/full 2>"$work/err" || status=$?
  if [ "$status" -ne 1 ] || ! grep -q 'brixa-host: cannot write the' "$work/err"; then
    echo "FAIL: $command > /dev/full -> $status: $(cat "$work/err")" >&2
    failures=$((failures + 1))
  fi
done

# --plugin and @FILE relative to the starting folder, with --dir elsewhere.
(cd "$work" && cp "$bin/libbrixa_query.so" "$bin/libqrydll.so" . &&
  expect 0 '' "$host" call --plugin ./libbrixa_query.so --dir "$demo" @request.xml)

# --log: the records in the file, none on standard error; a record of two
# lines has its second one indented.
expect 0 '' "$host" call --dir "$demo" --log "$work/host.log" \
  '<q queryName="方案成交" queryCondition=""/>'
sqlite3 "$demo/demo.db" "alter table tcl_querytemplate rename to tcl_gone"
expect 0 '' "$host" call --dir "$demo" --log "$work/host.log" '<q queryName="方案成交" queryCondition=""/>'
grep -q '数据库前后台版本一致' "$work/host.log" || { echo "FAIL: --log file lacks the records" >&2; failures=$((failures + 1)); }
[ ! -s "$work/err" ] || { echo "FAIL: records on standard error with --log" >&2; failures=$((failures + 1)); }
grep -A1 '取查询模板出错' "$work/host.log" | tail -1 | grep -q '^    SQL=' ||
  { echo "FAIL: the second line of a record is not indented: $(cat "$work/host.log")" >&2; failures=$((failures + 1)); }

# A missing database: the plug-in ends the process with SQLite's message.
sed -i 's|sqlite:demo.db|sqlite:no-such.db|' "$demo/if-config.xml"
expect 255 'terrible Error unable to open database file' "$host" call --dir "$demo" "$query"
[ ! -e "$demo/no-such.db" ] || { echo "FAIL: the missing database was created" >&2; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "brixa-host call: all cases passed"
exit "$failures"
