#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The programs free what they take: each mode of quib-pack, and quib, run
# under valgrind's leak check on real files, one file and many, on one
# thread and on several, and through their failures. Any leak or bad
# access makes valgrind end with status 99.
#     check_valgrind.sh BINDIR
set -euo pipefail
bin=$(cd "$1" && pwd)
command -v valgrind >/dev/null || { echo "no valgrind: skipped"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
head -c 300000 "$(command -v valgrind)" >exe
seq 1 20000 >text
printf 'text\nexe\n' >names

check() {
  local expected=$1
  shift
  local status=0
  valgrind -q --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all --error-exitcode=99 \
    "$@" </dev/null >/dev/null 2>log || status=$?
  if [[ $status -ne $expected ]]; then
    echo "status $status, not $expected: ${*#"$bin"/}"
    cat log
    exit 1
  fi
}

check 0 "$bin/quib-pack" -f text
check 0 "$bin/quib-pack" -f -T 3 exe
check 0 "$bin/quib-pack" -f -m -T 2 text exe
check 0 "$bin/quib-pack" -f -r -q .
check 0 "$bin/quib-pack" -t text.kd exe.kd
check 0 "$bin/quib-pack" -l text.kd exe.kd
check 0 "$bin/quib-pack" -d -f text.kd
check 0 "$bin/quib-pack" -d -f -m text.kd exe.kd
check 0 "$bin/quib-pack" -f --header-from exe.kd -c text
check 0 "$bin/quib-pack" --filelist names --output-dir-flat flat
check 0 "$bin/quib-pack" -d -r --output-dir-mirror mirror flat
check 0 "$bin/quib-pack" -h
check 0 "$bin/quib" text.kd
check 0 "$bin/quib" exe.kd exe.again
check 1 "$bin/quib-pack" -t text exe.kd
check 1 "$bin/quib-pack" -l missing text.kd
check 1 "$bin/quib-pack" text
check 1 "$bin/quib-pack" --filelist missing
check 1 "$bin/quib-pack" --unknown text
check 1 "$bin/quib-pack" -T many text
check 1 "$bin/quib" text
check 1 "$bin/quib" missing.kd
echo "valgrind: every run clean"
