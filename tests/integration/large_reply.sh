#!/usr/bin/env bash
# A reply of 100,000 rows through brixa-host, the plug-in and the SQLite query
# library arrives whole and parses as XML after decoding GBK.
# Usage: large_reply.sh BIN_DIR
set -euo pipefail
bin=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

sqlite3 "$dir/big.db" <<'SQL'
create table v$instance (version varchar(17));
insert into v$instance values ('11.2.0.4.0');
create table qzuserpassword (vc_user_name varchar(32), vc_password varchar(32), l_user_type integer);
create table big (l_id integer, vc_name varchar(20), en_value real);
with recursive n(i) as (select 1 union all select i + 1 from n where i < 100000)
insert into big select i, 'row ' || i || ' & <x>', i * 0.5 from n;
SQL
cat >"$dir/if-config.xml" <<'XML'
<if-config><log><loglevel>3</loglevel><peropen>0</peropen><testpath/></log>
<db><dbname>sqlite:big.db</dbname><username>u</username><password>p</password><encryptkey/></db></if-config>
XML
mkdir "$dir/path"
printf '#!/bin/sh\necho "SQL*Plus: Release 11.2.0.4.0 Production"\n' >"$dir/path/sqlplus"
chmod +x "$dir/path/sqlplus"

# Bytes unchanged both ways: the request goes in as GBK, the reply comes out
# as the plug-in wrote it.
printf '%s' '<q queryName="即时查询" queryCondition="select l_id, vc_name, en_value from big order by l_id"/>' |
  iconv -f UTF-8 -t GBK >"$dir/request.xml"
PATH="$dir/path:$PATH" "$bin/brixa-host" call --raw --dir "$dir" "@$dir/request.xml" \
  >"$dir/reply.xml" 2>"$dir/host.log"

python3 - "$dir/reply.xml" <<'PY'
import sys
import xml.etree.ElementTree as ET

root = ET.fromstring(open(sys.argv[1], "rb").read().decode("gbk"))
status = root.find("ErrorMsg")
rows = root.find("ROWDATA").findall("ROW")
assert status.get("code") == "0", status.attrib
assert len(rows) == 100000, len(rows)
assert rows[-1].get("L_ID") == "100000" and rows[-1].get("VC_NAME") == "row 100000 & <x>", rows[-1].attrib
print("100000 rows parsed")
PY
