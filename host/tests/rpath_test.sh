#!/usr/bin/env bash
# The search paths of programs in the build folder: each entry names a
# folder. An empty entry (CMake pads a build path with them when the install
# path is longer) makes the loader search the current folder, so a program
# run elsewhere would load whatever libqrydll.so lies there.
# Usage: rpath_test.sh PROGRAM...
set -euo pipefail
failures=0
for program in "$@"; do
  path=$(readelf -d "$program" | sed -nE 's/.*\((RPATH|RUNPATH)\).*\[(.*)\]$/\2/p')
  case ":$path:" in
    ::) echo "FAIL: $program has no search path"; failures=$((failures + 1)) ;;
    *::*) echo "FAIL: $program: an empty entry in $path"; failures=$((failures + 1)) ;;
    *) echo "$program: $path" ;;
  esac
done
exit $((failures > 0))
