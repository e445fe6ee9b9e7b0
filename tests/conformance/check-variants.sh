#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# check-variants.sh BUILD_DIR LIBRARY=EXPECTED...: runs scripts/check-core on each library
# with one kit build in BUILD_DIR, and checks its verdict: EXPECTED is "conforms" (exit 0) or
# the promises named failing, exactly, space-separated (exit 1). With QUARN_TEST_DIVIDED_BY=N
# (the test presets' tenth of the long tables) only the first library and every Nth after it
# are checked.
set -uo pipefail
check_core="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-core"
build="$1"
shift
divisor="${QUARN_TEST_DIVIDED_BY:-1}"
if ! [[ $divisor =~ ^[1-9][0-9]*$ ]]; then
  echo "QUARN_TEST_DIVIDED_BY is not a positive integer: $divisor"
  exit 2
fi
failures=0 index=0 checked=0
for pair in "$@"; do
  index=$((index + 1))
  [ $(((index - 1) % divisor)) -eq 0 ] || continue
  checked=$((checked + 1))
  library="${pair%=*}" expected="${pair##*=}"
  output="$("$check_core" --build-dir "$build" "$library")"
  status=$?
  named="$(sed -n 's/^check-core: FAIL \[\(C[0-9]*\)\].*/\1/p' <<<"$output" | sort | paste -sd ' ')"
  if [ "$expected" = conforms ]; then
    [ "$status" -eq 0 ] && verdict=PASS || verdict=FAIL
  else
    wanted="$(tr ' ' '\n' <<<"$expected" | sort | paste -sd ' ')"
    [ "$status" -eq 1 ] && [ "$named" = "$wanted" ] && verdict=PASS || verdict=FAIL
  fi
  echo "$verdict $(basename "$library"): expected $expected; exit $status, named: ${named:-none}"
  if [ "$verdict" = FAIL ]; then
    while IFS= read -r line; do echo "    $line"; done <<<"$output"
    failures=$((failures + 1))
  fi
done
echo "checked $checked of $# libraries (one in ${divisor}: QUARN_TEST_DIVIDED_BY)"
exit $((failures > 0))
