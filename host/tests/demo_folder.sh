#!/usr/bin/env bash
# Makes a host folder like the one of scripts/demo: the demo database (texts
# stored as GBK), the sample if-config.xml and a sqlplus stand-in in bin/.
# Usage: demo_folder.sh SOURCE_DIR FOLDER
set -euo pipefail
source=$1
folder=$2
mkdir -p "$folder/bin"
iconv -f UTF-8 -t GBK "$source/examples/demo.sql" | sqlite3 "$folder/demo.db"
cp "$source/examples/if-config.xml" "$folder/"
install -m 755 "$source/examples/sqlplus" "$folder/bin/sqlplus"
