#!/usr/bin/env bash
# brixa-host call and info as a person runs them over the demo database:
# exit statuses (0, 1 for an output that cannot be written, 2 for usage
# errors and refused requests, 255 when the plug-in ends the process on a
# missing database), paths taken from the starting folder, --log, log
# records of several lines, and the plug-in's own texts on standard output.
# With `wine`, the same cases for the Windows build's brixa-host.exe under
# Wine (WINEPREFIX from the caller), over the SQLite ODBC driver.
# Usage: call_test.sh BIN_DIR SOURCE_DIR [wine]
set -euo pipefail
bin=$1
source=$2
variant=${3:-linux}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
demo="$work/demo"
if [ "$variant" = wine ]; then
  "$source/host/tests/demo_folder.sh" "$source" "$demo" wine "$bin"
  BRIXA_TEST_SQLPLUS_OUTPUT=$(sh "$source/examples/sqlplus")
  WINEPATH=$(winepath -w "$demo/bin")
  export BRIXA_TEST_SQLPLUS_OUTPUT WINEPATH
  host=(wine "$bin/brixa-host.exe")
  plugin_files=(brixa_query.dll qrydll.dll)
  exiting_plugin="$bin/scripted/brixa_exiting_plugin.dll"
  # The demo says NoCreat=1: the ODBC driver would otherwise make the missing file.
  missing_database='s|demo.db;NoCreat=1<|no-such.db;NoCreat=1<|'
  missing_database_message='terrible Error .*connect failed'
else
  "$source/host/tests/demo_folder.sh" "$source" "$demo"
  export PATH="$demo/bin:$PATH"
  host=("$bin/brixa-host")
  plugin_files=(libbrixa_query.so libqrydll.so)
  exiting_plugin="$bin/scripted/brixa_exiting_plugin.so"
  missing_database='s|sqlite:demo.db|sqlite:no-such.db|'
  missing_database_message='terrible Error unable to open database file: no-such.db'
fi
query='<q queryName="即时查询" queryCondition="select 1 as n from dual"/>'
printf '%s' "$query" >"$work/request.xml"
iconv -f UTF-8 -t GBK "$work/request.xml" >"$work/gbk-request.xml"
printf 'ab\0cd' >"$work/zero-byte.xml"
failures=0

# A request argument holding TEXT: the text itself, or under Wine a file
# holding it (@FILE), since Wine hands a program its arguments through a
# code page.
request() {
  if [ "$variant" = wine ]; then
    local file
    file=$(mktemp "$work/request.XXXXXX")
    printf '%s' "$1" >"$file"
    printf '@%s' "$file"
  else
    printf '%s' "$1"
  fi
}

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect STATUS PATTERN COMMAND...: the exit status, and PATTERN (grep -E)
# in standard error (its line ends without the carriage returns of Windows).
expect() {
  local want=$1 pattern=$2 status=0
  shift 2
  "$@" >"$work/out" 2>"$work/err.crlf" </dev/null || status=$?
  tr -d '\r' <"$work/err.crlf" >"$work/err"
  if [ "$status" -ne "$want" ] || { [ -n "$pattern" ] && ! grep -qE -- "$pattern" "$work/err"; }; then
    fail "$* -> $status (want $want, /$pattern/): $(head -c 400 "$work/err")"
  fi
}

# Usage errors of the command line, a row each: the message, then the
# arguments (split at blanks). serve's options are parsed on Linux alone.
commands='commands: info, check, call, bench, templates, serve$'
usage_errors="\
^brixa-host: unknown command frob; $commands|frob
^brixa-host: a command is required; $commands|
request is required|call --dir $demo
not expected|call --dir $demo --bogus @$work/request.xml
--corporation: must be a decimal integer from -2147483648 to 2147483647$|call --corporation 0x10 @$work/request.xml
--corporation: must be a decimal integer from -2147483648 to 2147483647$|call --corporation 2147483648 @$work/request.xml
--corporation: must be a decimal integer from -2147483648 to 2147483647$|call --corporation -2147483649 @$work/request.xml
--department: must be a decimal integer from -2147483648 to 2147483647$|call --department 4294967296 @$work/request.xml
--warmup: must be a decimal integer from 0 to 18446744073709551615$|bench --warmup -1 @$work/request.xml
--threads: must be at least 1$|bench --threads 0 @$work/request.xml
--threads: must be a decimal integer from 1 to 2147483647$|bench --threads 1.5 @$work/request.xml
--requests: must be at least 1$|bench --requests 0 @$work/request.xml"
if [ "$variant" = linux ]; then
  usage_errors+="
--threads: must be at least 1$|serve --threads 0
--connections: must be a decimal integer from 1 to 2147483647$|serve --connections many
--max-body: must be a decimal integer from 1 to 18446744073709551615$|serve --max-body abc
--max-body: must be at least 1$|serve --max-body 0
--read-timeout: must be a decimal number of seconds above 0$|serve --read-timeout 0
--keep-alive-timeout: must be a decimal number of seconds above 0$|serve --keep-alive-timeout 1e3"
fi
while IFS='|' read -r pattern arguments; do
  # shellcheck disable=SC2086
  expect 2 "$pattern" "${host[@]}" $arguments
done <<<"$usage_errors"
expect 2 'corporation: must be a decimal integer' "${host[@]}" call --dir "$demo" --corporation '' "$(request "$query")"
expect 2 'cannot read the request file' "${host[@]}" call --dir "$demo" "@$work"
expect 2 'cannot read the request file' "${host[@]}" call --dir "$demo" "@$work/missing.xml"
expect 2 'standard input \(-\) can be read only once' "${host[@]}" bench --dir "$demo" - -
expect 2 'holds a NUL byte' "${host[@]}" call --dir "$demo" "@$work/zero-byte.xml"
printf '%s\0' "$query" >"$work/zero-byte-after.xml"
expect 2 'holds a NUL byte' "${host[@]}" call --dir "$demo" "@$work/zero-byte-after.xml"
expect 2 'holds a NUL byte' "${host[@]}" call --raw --dir "$demo" "@$work/zero-byte-after.xml"
status=0
"${host[@]}" call --dir "$demo" - <"$work/zero-byte-after.xml" >"$work/out" 2>"$work/err" || status=$?
{ [ "$status" -eq 2 ] && grep -q 'holds a NUL byte' "$work/err"; } || fail "a NUL byte on standard input -> $status"
expect 2 'request is not valid UTF-8' "${host[@]}" call --dir "$demo" "$(request "$(printf '<q a="\xff"/>')")"
expect 2 'request holds U\+1F600 at byte 9, which has no GBK form' "${host[@]}" call --dir "$demo" "$(request '<q a="中😀"/>')"
expect 2 'cannot open .* for appending' "${host[@]}" call --dir "$demo" --log "$work/no/such/log" "$(request "$query")"
# --help on standard output, so that it can be paged; nothing on standard
# error; values named after their options, without CLI11's type tags.
for command in "--help" "info --help" "check --help" "call --help" "bench --help" "templates --help" "serve --help"; do
  # shellcheck disable=SC2086
  expect 0 '' "${host[@]}" $command
  { grep -q 'Usage:' "$work/out" && [ ! -s "$work/err" ]; } || fail "$command: $(head -c 200 "$work/out" "$work/err")"
  ! grep -qE '\b(TEXT|INT|UINT|FLOAT|POSITIVE|REQUIRED)\b|=[0-9]' "$work/out" || fail "$command: $(cat "$work/out")"
done
grep -q -- '--corporation N ' <("${host[@]}" call --help) || fail "call --help names no value of --corporation"
expect 0 '' "${host[@]}" info --dir "$demo"
cp "$work/out" "$work/record"
# shows LINE...: each line in info's record.
shows() {
  local line
  for line in "$@"; do
    tr -d '\r' <"$work/out" | grep -qxF "$line" || fail "info shows no '$line': $(cat "$work/out")"
  done
}
shows 'db poolsize 1' 'db timeout 0' 'db maxrows 0' 'db maxbytes 0' 'db templatecache 0'
# The budgets of the db section as the plug-in reads them, a refused value
# beside the default in force.
budgets="$work/budgets"
cp -r "$demo" "$budgets"
sed -i 's|</encryptkey>|</encryptkey><poolsize>4</poolsize><timeout>30</timeout><maxrows>1e3</maxrows><maxbytes>1048576</maxbytes><templatecache>5</templatecache>|' \
  "$budgets/if-config.xml"
refusal='if-config.xml: db maxrows "1e3" is not accepted: a decimal integer from 0 to 9223372036854775807 is allowed'
expect 1 "$refusal \\(the plug-in would use 0 instead\\)$" "${host[@]}" info --dir "$budgets"
shows 'db poolsize 4' 'db timeout 30' 'db maxrows 0' 'db maxbytes 1048576' 'db templatecache 5'
# check: the settings in force, without the plug-in; status 0 only when the
# plug-in accepts every value of the file.
expect 0 '' "${host[@]}" check --dir "$demo"
[ ! -s "$work/err" ] || fail "check of the demo: $(cat "$work/err")"
shows 'db poolsize 1' 'db timeout 0' 'db maxrows 0' 'db maxbytes 0'
tr -d '\r' <"$work/out" | grep -qE '^file .*if-config.xml$' || fail "check names no file: $(cat "$work/out")"
expect 1 "$refusal" "${host[@]}" check --dir "$budgets"
shows 'db poolsize 4' 'db timeout 30' 'db maxrows 0' 'db maxbytes 1048576'
expect 1 'has no db section' "${host[@]}" check --dir "$work"
# The several-node example's settings are all accepted.
mkdir "$work/deploy"
cp "$source/examples/deploy/if-config.xml" "$work/deploy/"
expect 0 '' "${host[@]}" check --dir "$work/deploy"
shows 'db poolsize 4' 'db timeout 10' 'db maxbytes 268435456'
# Values the plug-in would replace by its default, a row each:
# KEY|VALUE|ALLOWED RANGE. White space around digits is accepted.
bad_values="\
timeout|abc|from 0 to 2147483647
timeout|30s|from 0 to 2147483647
timeout||from 0 to 2147483647
timeout|2147483648|from 0 to 2147483647
poolsize|65|from 1 to 64
poolsize|0|from 1 to 64
maxrows|-1|from 0 to 9223372036854775807
maxbytes|1e3|from 0 to 9223372036854775807"
checked="$work/checked"
while IFS='|' read -r key value range; do
  rm -rf "$checked"
  cp -r "$demo" "$checked"
  if [ "$key" = poolsize ]; then good=timeout; else good=poolsize; fi
  sed -i "s|</encryptkey>|</encryptkey><$good> 3 </$good><$key>$value</$key>|" "$checked/if-config.xml"
  line="if-config.xml: db $key \"$value\" is not accepted: a decimal integer $range is allowed"
  expect 1 "^brixa-host: .*$line" "${host[@]}" check --dir "$checked"
  [ "$(wc -l <"$work/err")" -eq 1 ] || fail "check of $key $value: $(cat "$work/err")"
  shows "db $good 3"
  expect 1 "^brixa-host: .*$line" "${host[@]}" info --dir "$checked"
done <<<"$bad_values"
# The plug-in connects its four contexts and answers over them; its log says
# which value it refused.
expect 0 '数据库配置项maxrows的值"1e3"不是0到9223372036854775807之间的十进制整数，改用默认值0' \
  "${host[@]}" call --dir "$budgets" "$(request "$query")"
grep -q '<ROW N="1" />' "$work/out" || fail "no row over the pool in $(cat "$work/out")"
# A statement over the time limit, and an answer over the row budget, get
# the failure reply with the query library's message.
limited="$work/limited"
cp -r "$demo" "$limited"
[ "$variant" = linux ] || sed -i "s|$demo/demo.db|$limited/demo.db|" "$limited/if-config.xml"
sed -i 's|</encryptkey>|</encryptkey><timeout>1</timeout><maxrows>5</maxrows>|' "$limited/if-config.xml"
counted() { printf '<q queryName="即时查询" queryCondition="with recursive c(x) as (select 1 union all select x + 1 from c where x &lt; %s) select %s from c"/>' "$1" "$2"; }
expect 0 '' "${host[@]}" call --dir "$limited" "$(request "$(counted 1000000000 'count(*) as n')")"
grep -q '语句运行超过时间限制 1 秒，已被取消' "$work/out" || fail "no time limit in $(cat "$work/out")"
expect 0 '' "${host[@]}" call --dir "$limited" "$(request "$(counted 6 x)")"
grep -q '查询结果超过行数限制 5 行，已停止读取' "$work/out" || fail "no row budget in $(cat "$work/out")"
# Statements write no file but the database (the native SQLite backend):
# VACUUM INTO is refused and makes no file, and a database named with
# ?mode=ro refuses writes.
if [ "$variant" = linux ]; then
  expect 0 '' "${host[@]}" call --dir "$demo" \
    "<q queryName=\"即时查询\" queryCondition=\"vacuum into '$work/copy.db'\"/>"
  grep -q 'authorization denied' "$work/out" || fail "VACUUM INTO not refused: $(cat "$work/out")"
  [ ! -e "$work/copy.db" ] || fail "VACUUM INTO made $work/copy.db"
  read_only="$work/read-only"
  cp -r "$demo" "$read_only"
  sed -i 's|sqlite:demo.db|sqlite:demo.db?mode=ro|' "$read_only/if-config.xml"
  cp "$read_only/demo.db" "$work/demo.db.before"
  expect 0 '' "${host[@]}" call --dir "$read_only" '<q queryName="即时查询" queryCondition="create table t(a)"/>'
  grep -q 'attempt to write a readonly database' "$work/out" || fail "?mode=ro wrote: $(cat "$work/out")"
  cmp -s "$read_only/demo.db" "$work/demo.db.before" || fail "?mode=ro changed the database"
  expect 0 '' "${host[@]}" call --dir "$read_only" "$query"
  grep -q '<ROW N="1" />' "$work/out" || fail "?mode=ro reads no row: $(cat "$work/out")"
fi
expect 0 '数据库前后台版本一致' "${host[@]}" call --dir "$demo" --corporation -7 "$(request "$query")"
grep -q '<ROW N="1" />' "$work/out" || fail "no row in $(cat "$work/out")"

# The request as an argument of Chinese text, which Wine hands the Windows
# build as UTF-16; and a folder and a request file whose names hold a
# character of the ANSI code page beyond ASCII.
expect 0 '数据库前后台版本一致' "${host[@]}" call --dir "$demo" "$query"
grep -q '<ROW N="1" />' "$work/out" || fail "the argument's request: $(cat "$work/out")"
mkdir "$work/café"
cp -r "$demo/." "$work/café/"
cp "$work/request.xml" "$work/café/req-é.xml"
[ "$variant" = linux ] || sed -i "s|$demo/demo.db|$work/café/demo.db|" "$work/café/if-config.xml"
expect 0 '' "${host[@]}" call --dir "$work/café" "@$work/café/req-é.xml"
grep -q '<ROW N="1" />' "$work/out" || fail "a folder named café: $(cat "$work/out" "$work/err")"

# The reply ends with a line end in a file (and at a terminal), not in a
# pipe, nor under --raw; --check exits with 3 for a failure reply.
expect 0 '' "${host[@]}" call --dir "$demo" "@$work/request.xml"
[ "$(tail -c 14 "$work/out")" = "</DATAPACKET>" ] && [ "$(tail -c 1 "$work/out" | od -An -c | tr -d ' ')" = '\n' ] ||
  fail "no line end after the reply in a file: $(tail -c 20 "$work/out" | od -c)"
last=$("${host[@]}" call --dir "$demo" "@$work/request.xml" 2>/dev/null </dev/null | tail -c 1)
[ "$last" = ">" ] || fail "a piped reply ends with $(printf '%s' "$last" | od -c)"
expect 0 '' "${host[@]}" call --raw --dir "$demo" "@$work/gbk-request.xml"
[ "$(tail -c 1 "$work/out")" = ">" ] || fail "a line end after the reply under --raw"
if [ "$variant" = linux ]; then
  # At a terminal (script gives the command one; its line ends come as CR LF).
  script -qec "${host[*]} call --dir $demo @$work/request.xml 2>/dev/null" /dev/null >"$work/terminal"
  [ "$(tail -c 15 "$work/terminal" | od -An -c | tr -d ' \n')" = '</DATAPACKET>\r\n' ] ||
    fail "no line end after the reply at a terminal: $(tail -c 20 "$work/terminal" | od -c)"
fi
expect 0 '' "${host[@]}" call --format json --dir "$demo" "@$work/request.xml"
[ "$(tail -c 1 "$work/out" | od -An -c | tr -d ' ')" = '\n' ] || fail "no line end after the JSON reply"
printf '%s' '<q queryName="无此查询" queryCondition=""/>' >"$work/failing.xml"
expect 3 '' "${host[@]}" call --check --dir "$demo" "@$work/failing.xml"
grep -q 'code="-1"' "$work/out" || fail "--check without the failure reply: $(cat "$work/out")"
expect 0 '' "${host[@]}" call --dir "$demo" "@$work/failing.xml"
expect 0 '' "${host[@]}" call --check --dir "$demo" "@$work/request.xml"

# A UTF-8 byte order mark before the request, in a file or on standard input,
# is skipped.
printf '\xEF\xBB\xBF%s' "$query" >"$work/marked.xml"
expect 0 '' "${host[@]}" call --dir "$demo" "@$work/marked.xml"
grep -q '<ROW N="1" />' "$work/out" || fail "a marked request file: $(cat "$work/out")"
status=0
"${host[@]}" call --dir "$demo" - <"$work/marked.xml" >"$work/out" 2>"$work/err" || status=$?
{ [ "$status" -eq 0 ] && grep -q '<ROW N="1" />' "$work/out"; } || fail "a marked standard input -> $status: $(cat "$work/out")"

# A reply holding bytes that are not GBK text: U+FFFD for each, and a line
# that says so; under --raw the bytes unchanged.
odd_value="select cast(X'FF41' as text) as v from dual"
expect 0 'the reply holds bytes that are not GBK text' "${host[@]}" call --dir "$demo" \
  "$(request "<q queryName=\"即时查询\" queryCondition=\"$odd_value\"/>")"
grep -q '<ROW V="�A" />' "$work/out" || fail "no U+FFFD in $(cat "$work/out")"
printf '%s' "<q queryName=\"即时查询\" queryCondition=\"$odd_value\"/>" | iconv -f UTF-8 -t GBK >"$work/gbk.xml"
expect 0 '' "${host[@]}" call --raw --dir "$demo" "@$work/gbk.xml"
{ grep -q "$(printf '<ROW V="\377A" />')" "$work/out" && ! grep -q 'not GBK text' "$work/err"; } ||
  fail "under --raw: $(cat -v "$work/out" "$work/err")"

# --format json and csv: UTF-8, the JSON read back by a parser, the CSV byte
# for byte; a failure reply's CSV is empty and its status on standard error.
texts_query=$(request "<q queryName=\"即时查询\" queryCondition=\"select 1 as n, '甲,&quot;乙' as t from dual\"/>")
expect 0 '' "${host[@]}" call --dir "$demo" --format json "$texts_query"
python3 -c 'import json, sys; rows = json.load(open(sys.argv[1], encoding="utf-8"))["rows"]; sys.exit(rows != [[1, "甲,\"乙"]])' \
  "$work/out" || fail "--format json: $(cat "$work/out")"
expect 0 '' "${host[@]}" call --dir "$demo" --format csv "$texts_query"
printf 'N,T\r\n1,"甲,""乙"\r\n' | cmp -s - "$work/out" || fail "--format csv: $(cat -v "$work/out")"
expect 0 'failure reply, code -1: 不支持查询名' "${host[@]}" call --dir "$demo" --format csv \
  "$(request '<q queryName="无此查询" queryCondition=""/>')"
[ ! -s "$work/out" ] || fail "a failure reply's CSV: $(cat "$work/out")"
expect 2 'takes only xml' "${host[@]}" call --dir "$demo" --raw --format json "$(request "$query")"
expect 2 'format' "${host[@]}" call --dir "$demo" --format yaml "$(request "$query")"

# A reply or record that cannot be written is exit status 1.
for command in "info --dir $demo" "call --dir $demo @$work/request.xml"; do
  status=0
  # shellcheck disable=SC2086
  "${host[@]}" $command >/dev/full 2>"$work/err" || status=$?
  if [ "$status" -ne 1 ] || ! grep -q 'brixa-host: cannot write the' "$work/err"; then
    fail "$command > /dev/full -> $status: $(cat "$work/err")"
  fi
done

# The plug-in's own texts on standard output (the logger's reports when
# if-config.xml lacks its log keys): a line each on standard error, as UTF-8
# unless --raw, or in the --log file; standard output holds the record alone.
nolog="$work/nolog"
cp -r "$demo" "$nolog"
sed -i '/<log>/,/<\/log>/d' "$nolog/if-config.xml"
report='[CQZLog::GetPerfomConfig]出现严重异常！'
printf '%s\n%s\n' "$report" "$report" >"$work/reports"
expect 0 '' "${host[@]}" info --dir "$nolog"
cmp -s "$work/out" "$work/record" || fail "info's standard output beside the reports: $(cat "$work/out")"
cmp -s "$work/err" "$work/reports" || fail "the reports on standard error: $(cat "$work/err")"
expect 0 '' "${host[@]}" info --dir "$nolog" --raw
iconv -f UTF-8 -t GBK "$work/reports" | cmp -s - "$work/err" || fail "the reports under --raw: $(cat -v "$work/err")"
expect 0 '' "${host[@]}" info --dir "$nolog" --log "$work/reports.log"
{ [ ! -s "$work/err" ] && tr -d '\r' <"$work/reports.log" | cmp -s - "$work/reports"; } ||
  fail "the reports with --log: $(cat "$work/err" "$work/reports.log")"

# --log-time: each record, and each text of the plug-in, starts with its
# UTC time; a further line of a record stays indented without one.
stamp='[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z'
expect 0 '' "${host[@]}" info --dir "$nolog" --log-time
sed -E "s/^$stamp //" "$work/err" | cmp -s - "$work/reports" || fail "the reports under --log-time: $(cat "$work/err")"
expect 0 '' "${host[@]}" call --dir "$demo" --log-time "@$work/request.xml"
{ [ -s "$work/err" ] && ! grep -vqE "^$stamp [0-9]+ [0-9]+ " "$work/err"; } || fail "records under --log-time: $(cat "$work/err")"
[ "$(date -u +%Y-%m-%d)" = "$(head -c 10 "$work/err")" ] || [ "$(date -u +%H)" = 00 ] ||
  fail "the records' date is not today's in UTC: $(head -1 "$work/err")"

# A host folder without if-config.xml: one line names the missing file, and
# the plug-in's own reports follow; a file of the name in another case is
# found as the plug-in finds it.
mkdir "$work/empty"
expect 0 'brixa-host: no if-config.xml in the host.s folder \(--dir\): .*empty.if-config.xml is missing$' \
  "${host[@]}" info --dir "$work/empty"
[ "$(grep -cxF "$report" "$work/err")" -eq 2 ] || fail "the reports in an empty folder: $(cat "$work/err")"
if [ "$variant" = linux ]; then
  cp "$nolog/if-config.xml" "$work/empty/IF-Config.XML"
  expect 0 '' "${host[@]}" info --dir "$work/empty"
  ! grep -q 'is missing' "$work/err" || fail "IF-Config.XML not taken: $(cat "$work/err")"
fi

# --plugin and @FILE relative to the starting folder, with --dir elsewhere.
(cd "$work" && cp "${plugin_files[@]/#/$bin/}" . &&
  expect 0 '' "${host[@]}" call --plugin "./${plugin_files[0]}" --dir "$demo" @request.xml)

# --log: the records in the file, none on standard error; a record of two
# lines has its second one indented.
template_query=$(request '<q queryName="方案成交" queryCondition=""/>')
expect 0 '' "${host[@]}" call --dir "$demo" --log "$work/host.log" "$template_query"
sqlite3 "$demo/demo.db" "alter table tcl_querytemplate rename to tcl_gone"
expect 0 '' "${host[@]}" call --dir "$demo" --log "$work/host.log" "$template_query"
grep -q '数据库前后台版本一致' "$work/host.log" || fail "--log file lacks the records"
[ ! -s "$work/err" ] || fail "records on standard error with --log"
grep -A1 '取查询模板出错' "$work/host.log" | tr -d '\r' | tail -1 | grep -q '^    SQL=' ||
  fail "the second line of a record is not indented: $(cat "$work/host.log")"

# A plug-in that ends the process as it starts: its texts on standard
# output, the last one unflushed, still reach standard error.
expect 255 '' "${host[@]}" info --dir "$demo" --plugin "$exiting_plugin"
{ echo 退出前 && seq -f 'text %g' 100 && echo 'unflushed text'; } | cmp -s - "$work/err" ||
  fail "the texts of an exiting plug-in: $(cat "$work/err")"

# A missing database: the plug-in ends the process with the driver's
# message; what it wrote on standard output before is not lost.
sed -i "$missing_database" "$demo/if-config.xml" "$nolog/if-config.xml"
expect 255 "$missing_database_message" "${host[@]}" call --dir "$demo" "$(request "$query")"
[ ! -e "$demo/no-such.db" ] || fail "the missing database was created"
expect 255 "$missing_database_message" "${host[@]}" call --dir "$nolog" "$(request "$query")"
[ "$(grep -cxF "$report" "$work/err")" -eq 2 ] || fail "the reports before the end: $(cat "$work/err")"

[ "$failures" -eq 0 ] && echo "brixa-host call: all cases passed"
exit "$failures"
