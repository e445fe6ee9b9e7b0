#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# orderings.sh PYTHON CHECKER: on a tree holding a labelled pair, a label at one site and a
# seq_cst store without a label, the checker exits 1 with exactly those two findings.
set -uo pipefail
python="$1" checker="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/core/src"
cat >"$work/core/src/Fixture.cpp" <<'CPP'
#include <atomic>
std::atomic<int> x{0}, y{0}, z{0};
void publish() {
  x.store(1, std::memory_order_release);  // (Y1) pairs with (Y1) in consume()
}
int consume() {
  return x.load(std::memory_order_acquire);  // (Y1)
}
void alone() {
  // (Y2) pairs with a load that is gone
  y.store(1, std::memory_order_release);
}
void unlabelled() {
  z.store(1);
}
CPP
out="$("$python" "$checker" "$work")"
status=$?
findings="$(grep -v '^ ' <<<"$out")"
expected="core/src/Fixture.cpp:14: z.store(1);
core/src/Fixture.cpp:10: (Y2) stands at this site only"
if [ "$status" -ne 1 ] || [ "$findings" != "$expected" ]; then
  printf 'FAIL: exit %s, expected 1 with these findings:\n%s\ngot:\n%s\n' "$status" \
         "$expected" "$out"
  exit 1
fi
echo "1 passed"
