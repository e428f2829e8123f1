#!/usr/bin/env bash
# scripts/demo and scripts/demo windows give the same replies, byte for
# byte, but for the refused statement's (request 4), whose message is the
# database's own: the SQLite library's on Linux, the SQLite ODBC driver's
# under Wine. Both run over the programs of builds made already.
#
#   tests/demo/same_replies.sh LINUX-BIN WINDOWS-BIN
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 LINUX-BIN WINDOWS-BIN" >&2; exit 2; }
cd "$(dirname "$0")/../.."
linux_bin=$(realpath "$1") windows_bin=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_demo() {
  local name=$1 bin=$2
  shift 2
  if ! BRIXA_DEMO_BIN=$bin BRIXA_DEMO_DIR=$work/$name scripts/demo "$@" >"$work/$name.out" 2>&1; then
    echo "scripts/demo $* failed:" >&2
    cat "$work/$name.out" >&2
    return 1
  fi
}
run_demo linux "$linux_bin" || exit 1
run_demo windows "$windows_bin" windows || exit 1

status=0
compared=0
for reply in "$work"/linux/replies/*.xml; do
  n=$(basename "$reply" .xml)
  [ "$n" = 4 ] && continue
  compared=$((compared + 1))
  if ! cmp -s "$reply" "$work/windows/replies/$n.xml"; then
    echo "reply $n differs between the Linux and the Windows demo:"
    diff <(od -c "$reply") <(od -c "$work/windows/replies/$n.xml") | head -n 20
    status=1
  fi
done
if [ "$compared" -ne 5 ] || ! grep -q 'no such table: tbalance' "$work/windows/replies/4.xml"; then
  echo "the demos did not give their six replies (compared $compared)"
  status=1
fi
[ $status -eq 0 ] && echo "the Linux and Windows demos gave the same $compared replies"
exit $status
