#!/usr/bin/env bash
# Runs a command once a process has ended, however it ended: the stop of a
# server that a test started, so that a test process killed before its own
# clean-up leaves no server behind (a server that daemonizes, as PostgreSQL's
# pg_ctl start does, outlives the process that started it, and
# PR_SET_PDEATHSIG cannot follow it).
#
#   stop_with_owner.sh PID COMMAND...
#
# Returns at once. A watcher in a session of its own (so that signals to the
# caller's process group, such as ctest's at a timeout, do not reach it)
# looks every 0.2 s whether PID is still the process it was when the watch
# began (the same start time in /proc/PID/stat), and when it is not runs
# COMMAND once, with no input and its output thrown away. A watch ends
# without running COMMAND after BRIXA_WATCH_BOUND_S seconds (a day unless
# set). When PID is already gone, COMMAND runs at once. Linux only.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 PID COMMAND..." >&2
  exit 2
fi

# The start time of process $1 in clock ticks since boot, or nothing: the
# 22nd field of its stat line, the 20th after the command name in
# parentheses (which may hold blanks).
start_time() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  read -r -a fields <<<"$stat"
  echo "${fields[19]}"
}

owner=$1
shift
start=$(start_time "$owner")
if [ -z "$start" ]; then
  "$@" </dev/null >/dev/null 2>&1 || true
  exit 0
fi
export -f start_time
setsid bash -c '
  owner=$1 start=$2 bound=$3
  shift 3
  trap "" HUP INT TERM
  deadline=$((SECONDS + bound))
  while [ "$(start_time "$owner")" = "$start" ]; do
    [ "$SECONDS" -lt "$deadline" ] || exit 0
    sleep 0.2
  done
  "$@"
' stop_with_owner "$owner" "$start" "${BRIXA_WATCH_BOUND_S:-86400}" "$@" </dev/null >/dev/null 2>&1 &
