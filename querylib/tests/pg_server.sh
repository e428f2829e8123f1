#!/usr/bin/env bash
# A throwaway PostgreSQL 15 server on a loopback port, for the query
# library's PostgreSQL tests.
#
#   pg_server.sh start DIR        Creates the server in DIR the first time (a
#                                 free port, a role and a database with a
#                                 random password), starts it and prints its
#                                 settings as shell assignments, ready for
#                                 eval "$(pg_server.sh start DIR)":
#                                   export BRIXA_PG_CONNINFO='pg:host=127.0.0.1 port=N dbname=brixa'
#                                   export BRIXA_PG_URI='postgresql://127.0.0.1:N/brixa'
#                                   export BRIXA_PG_USER='brixa'
#                                   export BRIXA_PG_PASSWORD='...'
#                                   export BRIXA_PG_ESCAPE_USER='brixa_escape'
#                                 (the last a role with the same password
#                                 whose sessions start with
#                                 standard_conforming_strings off and
#                                 backslash_quote on, as old servers had)
#                                 A later start of the same DIR keeps them;
#                                 a running server is left as it is.
#   pg_server.sh stop DIR [MODE]  Stops it; MODE is pg_ctl's shutdown mode:
#                                 fast (the default) or immediate.
#   pg_server.sh standby DIR PRIMARY
#                                 Makes DIR the first time a streaming standby
#                                 of the running server in PRIMARY
#                                 (pg_basebackup -R over its local socket), on
#                                 a port of its own, and starts it; prints its
#                                 settings as start does (the role and
#                                 password are the primary's).
#   pg_server.sh promote DIR      Promotes the standby in DIR to a primary and
#                                 waits until it takes writes.
#
# Run as root, the server runs as the user postgres. The server's log is
# DIR/server.log. BRIXA_PG_BIN names another folder of PostgreSQL programs.
# With BRIXA_SERVER_OWNER=PID in the environment, start and standby also
# arrange that the server is stopped (immediate) once the process PID has
# ended, however it ended (tests/support/stop_with_owner.sh): a test names
# itself, so that a test process killed early leaves no server running.
set -euo pipefail

bin=${BRIXA_PG_BIN:-/usr/lib/postgresql/15/bin}
role=brixa
escape_role=brixa_escape
database=brixa

usage() {
  echo "usage: $0 start DIR | stop DIR [fast|immediate] | standby DIR PRIMARY | promote DIR" >&2
  exit 2
}

# Runs a command as the owner of the server's files.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

free_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 40000))
    if ! port_answers "$port"; then
      echo "$port"
      return 0
    fi
  done
  echo "pg_server.sh: no free port found" >&2
  return 1
}

write_settings() {
  local port=$1 password=$2
  cat >"$dir/settings" <<SETTINGS
export BRIXA_PG_CONNINFO='pg:host=127.0.0.1 port=$port dbname=$database'
export BRIXA_PG_URI='postgresql://127.0.0.1:$port/$database'
export BRIXA_PG_USER='$role'
export BRIXA_PG_PASSWORD='$password'
export BRIXA_PG_ESCAPE_USER='$escape_role'
SETTINGS
}

# The settings of the server in DIR, by default this one's.
setting_password() { sed -nE "s/^export BRIXA_PG_PASSWORD='(.*)'$/\\1/p" "${1:-$dir}/settings"; }

# Runs statements as the server's superuser.
as_superuser() {
  as_owner "$bin/psql" -h "$dir" -p "$1" -U postgres -d postgres -q -v ON_ERROR_STOP=1 "${@:2}" >/dev/null
}

create_escape_role() {
  as_superuser "$1" -c "create role $escape_role login password '$2'" \
    -c "alter role $escape_role set standard_conforming_strings = off" \
    -c "alter role $escape_role set backslash_quote = on"
}

setting_port() { sed -nE 's/.*port=([0-9]+).*/\1/p' "${1:-$dir}/settings" | head -n 1; }

# Starts the server on `port`; false when it does not come up.
start_on() {
  echo "port = $1" >"$data/port.conf"
  as_owner "$bin/pg_ctl" -D "$data" -l "$dir/server.log" -w -t 60 start >/dev/null
}

# Starts the new server on a free port and prints the port.
start_on_free_port() {
  local port tries=0
  until port=$(free_port) && start_on "$port"; do
    tries=$((tries + 1))
    if [ "$tries" -ge 5 ]; then
      cat "$dir/server.log" >&2
      return 1
    fi
  done
  echo "$port"
}

create() {
  mkdir -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
  as_owner "$bin/initdb" -D "$data" -U postgres -E UTF8 --locale=C --auth-local=trust --auth-host=md5 \
    >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; return 1; }
  cat >>"$data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir'
include 'port.conf'
CONF
  local port
  port=$(start_on_free_port) || return 1
  local password
  password=$(od -An -tx1 -N12 /dev/urandom | tr -d ' \n')
  as_superuser "$port" -c "create role $role login password '$password'" -c "create database $database owner $role"
  create_escape_role "$port" "$password"
  write_settings "$port" "$password"
}

running() { [ -d "$data" ] && as_owner "$bin/pg_ctl" -D "$data" status >/dev/null 2>&1; }

start() {
  if [ ! -f "$dir/settings" ]; then
    create
  elif ! running; then
    start_on "$(setting_port)"
  fi
  # A server made before the escape role was added gets it now.
  if ! grep -q BRIXA_PG_ESCAPE_USER "$dir/settings"; then
    create_escape_role "$(setting_port)" "$(setting_password)"
    write_settings "$(setting_port)" "$(setting_password)"
  fi
  cat "$dir/settings"
}

# The copy brings the primary's configuration along; the socket folder
# appended after it and the port.conf that start_on writes are the standby's.
create_standby() {
  local primary=$1 port
  mkdir -p "$dir"
  if [ "$(id -u)" -eq 0 ]; then chown postgres: "$dir"; fi
  as_owner "$bin/pg_basebackup" -h "$primary" -p "$(setting_port "$primary")" -U postgres -D "$data" -R -X stream -c fast \
    >"$dir/basebackup.log" 2>&1 || { cat "$dir/basebackup.log" >&2; return 1; }
  echo "unix_socket_directories = '$dir'" >>"$data/postgresql.conf"
  port=$(start_on_free_port) || return 1
  write_settings "$port" "$(setting_password "$primary")"
}

standby() {
  if [ ! -f "$dir/settings" ]; then
    create_standby "$1"
  elif ! running; then
    start_on "$(setting_port)"
  fi
  cat "$dir/settings"
}

# Stops the server once BRIXA_SERVER_OWNER's process has ended.
stop_with_owner() {
  if [ -n "${BRIXA_SERVER_OWNER:-}" ]; then
    "$script_dir/../../tests/support/stop_with_owner.sh" "$BRIXA_SERVER_OWNER" "$script_dir/pg_server.sh" stop "$dir" \
      immediate
  fi
}

promote() { as_owner "$bin/pg_ctl" -D "$data" -w -t 60 promote >/dev/null; }

# A server whose folder was removed under it (its test process ended and
# took its folders along) is out of pg_ctl's reach: its postmaster is found
# by its command line, which names the folder, and ends at once (SIGQUIT).
stop_without_folder() {
  local proc
  for proc in /proc/[0-9]*; do
    if [ "$(tr '\0' ' ' <"$proc/cmdline" 2>/dev/null)" = "$bin/postgres -D $data " ]; then
      kill -QUIT "${proc#/proc/}" 2>/dev/null || true
    fi
  done
}

stop() {
  if running; then
    as_owner "$bin/pg_ctl" -D "$data" -m "$1" -w -t 60 stop >/dev/null
  elif [ ! -d "$data" ]; then
    stop_without_folder
  fi
}

[ $# -ge 2 ] || usage
script_dir=$(dirname "$(realpath "$0")")
dir=$(realpath -m "$2")
primary_dir=$(realpath -m "${3:-.}")
data=$dir/data
# The server's owner may not be allowed into the caller's folder.
cd /
case $1 in
  start) start && stop_with_owner ;;
  stop) stop "${3:-fast}" ;;
  standby) [ $# -eq 3 ] || usage; standby "$primary_dir" && stop_with_owner ;;
  promote) promote ;;
  *) usage ;;
esac
