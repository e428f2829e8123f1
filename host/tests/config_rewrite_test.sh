#!/usr/bin/env bash
# The rewrite of if-config.xml with the encrypted password, in real host
# processes over the demo database: 20 that reach their first request at
# once all connect and leave one whole rewrite; a symlinked file is rewritten
# where the link points; the owner of the file is kept; and a file in a
# folder where the host may not create files is rewritten in place.
# Usage: config_rewrite_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1
source=$2
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
request='<q queryName="即时查询" queryCondition="select 1 as n from dual"/>'
gbk_request=$(printf '%s' "$request" | iconv -f UTF-8 -t GBK)
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

folder() {
  "$source/host/tests/demo_folder.sh" "$source" "$work/$1"
  echo "$work/$1"
}

call() {
  PATH="$work/$1/bin:$PATH" "$bin/brixa-host" call --dir "$work/$1" "$request"
}

# The rewrite one process makes, to compare with.
reference=$(folder reference)
call reference >/dev/null 2>&1
grep -q '<password>[0-9A-F]\{32\}</password>' "$reference/if-config.xml" || fail "no reference rewrite"

# 20 processes: each loads the plug-in, then all send their first request
# when the file go appears.
together=$(folder together)
mkdir "$together/ready"
for i in $(seq 20); do
  (cd "$together" && status=0 && PATH="$together/bin:$PATH" "$bin/brixa_test_start_together" \
     "$bin/libbrixa_query.so" "ready/$i" go "$gbk_request" >"$work/together.$i.out" 2>&1 || status=$?
   echo "$status" >"$work/together.$i.status") &
done
for _ in $(seq 600); do
  [ "$(ls "$together/ready" | wc -l)" -eq 20 ] && break
  sleep 0.1
done
touch "$together/go"
wait
connected=$(grep -l '^0$' "$work"/together.*.status | wc -l)
[ "$connected" -eq 20 ] || fail "$connected of 20 simultaneous starts connected"
cmp -s "$together/if-config.xml" "$reference/if-config.xml" || fail "the file is not one whole rewrite"
leftovers=$(ls "$together" | grep -v -x -e bin -e demo.db -e if-config.xml -e ready -e go || true)
[ -z "$leftovers" ] || fail "files left beside the configuration: $leftovers"

# A symlink: the file it points to is rewritten, the link stays.
linked=$(folder linked)
mkdir "$work/real"
mv "$linked/if-config.xml" "$work/real/if-config.xml"
ln -s ../real/if-config.xml "$linked/if-config.xml"
call linked | grep -q '<ROW ' || fail "no connection through a symlinked file"
[ -L "$linked/if-config.xml" ] || fail "the symlink became a regular file"
cmp -s "$work/real/if-config.xml" "$reference/if-config.xml" || fail "the link's target was not rewritten"
[ "$(ls "$work/real")" = if-config.xml ] || fail "files left beside the link's target"

if [ "$(id -u)" -eq 0 ]; then
  # Root rewrites a file of the service user: it stays the service user's.
  owned=$(folder owned)
  chown nobody:nogroup "$owned/if-config.xml"
  chmod 640 "$owned/if-config.xml"
  call owned | grep -q '<ROW ' || fail "no connection with a file of another user"
  [ "$(stat -c '%U:%G %a' "$owned/if-config.xml")" = "nobody:nogroup 640" ] ||
    fail "owner or mode changed: $(stat -c '%U:%G %a' "$owned/if-config.xml")"
  as_host=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
else
  as_host=()
fi

# The service user may write the file but not create files in its folder.
locked=$(folder locked)
if [ "$(id -u)" -eq 0 ]; then chown nobody:nogroup "$locked/if-config.xml"; fi
chmod 555 "$locked"
reply=$(PATH="$locked/bin:$PATH" "${as_host[@]}" "$bin/brixa-host" call --dir "$locked" "$request" 2>"$work/locked.err")
chmod 755 "$locked"
grep -q '<ROW ' <<<"$reply" || fail "no connection from a folder without new files: $(cat "$work/locked.err")"
# In place, the new text is padded with blanks to the old file's length.
reference_size=$(stat -c %s "$reference/if-config.xml")
{ cmp -s -n "$reference_size" "$locked/if-config.xml" "$reference/if-config.xml" &&
  [ -z "$(tail -c +$((reference_size + 1)) "$locked/if-config.xml" | tr -d ' ')" ]; } ||
  fail "the file was not rewritten in place"
grep -q '已在原文件上改写' "$work/locked.err" || fail "the rewrite in place was not logged"

[ "$failures" -eq 0 ] && echo "config rewrite: all cases passed"
exit "$failures"
