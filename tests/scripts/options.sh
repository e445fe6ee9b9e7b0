#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# options.sh SCRIPTS_DIR: every script in SCRIPTS_DIR prints its usage for --help and exits 0,
# and refuses an unknown option with one line and exit 2, in both cases running no other
# program; install-deps, on a machine without apt, or without root and sudo, names what to
# install and exits 1, installing nothing. The scripts run with a PATH of bash and dirname
# alone (and stubs where a case needs them), so any other program they start fails on stderr.
set -uo pipefail
scripts="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}

# path_of NAME PROGRAM...: a folder $work/NAME holding links to PROGRAM... (found on PATH)
# and the stubs already put there.
path_of() {
  local folder="$work/$1" program
  shift
  mkdir -p "$folder"
  for program in bash dirname "$@"; do ln -sf "$(command -v "$program")" "$folder/"; done
  echo "$folder"
}

# stub FOLDER NAME BODY: a program NAME in FOLDER running the shell code BODY.
stub() {
  mkdir -p "$1"
  printf '#!%s\n%s\n' "$(command -v bash)" "$3" >"$1/$2"
  chmod +x "$1/$2"
}

# run PATH SCRIPT ARGUMENT...: sets status, out and err.
run() {
  local path="$1" script="$2"
  shift 2
  env -i PATH="$path" "$scripts/$script" "$@" >"$work/out" 2>"$work/err"
  status=$?
  out="$(<"$work/out")" err="$(<"$work/err")"
}

bare="$(path_of bare)"
count=0
for file in "$scripts"/*; do
  [ -f "$file" ] && [ -x "$file" ] || continue
  name="${file##*/}"
  count=$((count + 1))

  run "$bare" "$name" --help
  if [ "$status" -ne 0 ] || [ -n "$err" ] || [[ $out != *"$name "* ]]; then
    fail "$name --help: exit $status, expected 0 with a usage naming $name and" \
         "nothing on stderr; stderr: ${err:-none}"
  fi

  run "$bare" "$name" --no-such-option
  if [ "$status" -ne 2 ] || [ -n "$out" ] || [ "$(wc -l <"$work/err")" -ne 1 ] ||
     [[ $err != *--no-such-option* ]]; then
    fail "$name --no-such-option: exit $status, expected 2 with one line naming the option" \
         "on stderr; stdout: ${out:-none}; stderr: ${err:-none}"
  fi
done
[ "$count" -ge 7 ] || fail "found $count scripts in $scripts"

# check-reproducible given a folder that holds something: refused, and the folder kept.
mkdir -p "$work/kept" && : >"$work/kept/.file"
run "$bare" check-reproducible "$work/kept"
if [ "$status" -ne 2 ] || [ ! -e "$work/kept/.file" ] || [ "$(wc -l <"$work/err")" -ne 1 ]; then
  fail "check-reproducible on a folder that is not empty: exit $status, expected 2 with one" \
       "line, the folder kept; stderr: ${err:-none}"
fi

# install-deps without apt: the packages, by Debian's names.
run "$(path_of no-apt grep id)" install-deps
if [ "$status" -ne 1 ] || [[ $err != *"cmake ninja-build g++"* ]]; then
  fail "install-deps without apt: exit $status, expected 1 naming the packages; stderr: ${err:-none}"
fi

# install-deps as a user without sudo, on a machine lacking every package: what to run as root.
no_root="$work/no-root"
stub "$no_root" dpkg-query 'exit 1'
stub "$no_root" id 'echo 1000'
stub "$no_root" apt-get "echo \"apt-get \$*\" >>'$work/installed'"
run "$(path_of no-root grep)" install-deps
if [ "$status" -ne 1 ] || [[ $err != *"apt-get install"*"libgtest-dev"* ]] ||
   [ -e "$work/installed" ]; then
  fail "install-deps without root or sudo: exit $status, expected 1 naming the apt-get" \
       "command and installing nothing; stderr: ${err:-none}"
fi

echo "$((count * 2 + 3 - failures)) passed, $failures failed"
exit $((failures > 0))
