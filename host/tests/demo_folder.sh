#!/usr/bin/env bash
# Makes a host folder like the one of scripts/demo: the demo database (texts
# stored as GBK), the sample if-config.xml and a sqlplus stand-in in bin/.
# With `wine` and the Windows build's BIN_DIR, the folder is one for
# brixa-host.exe under Wine: the database through the host's SQLite ODBC
# driver (which reads the host's path), and the test programs' sqlplus.exe
# stand-in, which prints BRIXA_TEST_SQLPLUS_OUTPUT; the caller exports that
# (the banner of examples/sqlplus) and puts bin/ on WINEPATH.
# Usage: demo_folder.sh SOURCE_DIR FOLDER [wine BIN_DIR]
set -euo pipefail
source=$1
folder=$2
mkdir -p "$folder/bin"
iconv -f UTF-8 -t GBK "$source/examples/demo.sql" | sqlite3 "$folder/demo.db"
cp "$source/examples/if-config.xml" "$folder/"
if [ "${3:-}" = wine ]; then
  sed -i "s|<dbname>.*</dbname>|<dbname>odbc:DRIVER={SQLite3};Database=$folder/demo.db;NoCreat=1</dbname>|" "$folder/if-config.xml"
  cp "$4/brixa_test_sqlplus.exe" "$folder/bin/sqlplus.exe"
else
  install -m 755 "$source/examples/sqlplus" "$folder/bin/sqlplus"
fi
