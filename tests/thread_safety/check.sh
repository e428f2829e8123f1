#!/usr/bin/env bash
# Clang's thread-safety analysis over the units whose locking is annotated
# (include/brixa/thread_annotations.h): each must compile clean with
# -Wthread-safety -Werror, and a fixture that touches a guarded member
# without its mutex must be refused. Syntax only: a few seconds.
# Usage: check.sh SOURCE_DIR; the last line is "N passed, N failed, N skipped".
set -uo pipefail
source=$1
units=(src/db/context_pool.cc querylib/contexts.cc host/serve/query_slots.cc)
flags=(-std=c++17 -fsyntax-only -Wthread-safety -Werror -I"$source/include" -I"$source/src" -I"$source"
       -I"$source/querylib")
passed=0 failed=0
for unit in "${units[@]}"; do
  if clang++ "${flags[@]}" "$source/$unit"; then
    echo "$unit: clean"
    passed=$((passed + 1))
  else
    echo "$unit: thread-safety errors"
    failed=$((failed + 1))
  fi
done
fixture=tests/thread_safety/unguarded_fixture.cc
refusal=$(clang++ "${flags[@]}" "$source/$fixture" 2>&1)
if grep -q "requires holding mutex 'mutex_' exclusively" <<<"$refusal"; then
  echo "$fixture: refused, as it must be"
  passed=$((passed + 1))
else
  echo "$fixture: not refused: the check is off"
  failed=$((failed + 1))
fi
echo "$passed passed, $failed failed, 0 skipped"
