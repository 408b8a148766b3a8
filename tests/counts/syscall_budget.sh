#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# System calls per file of a batch and of a walked tree of small files, counted with
# strace -f -c (every thread): the run fails when the program needs more than its
# budget. A count, not a timing: it does not move with the machine's load, beyond a few
# futex calls.
#
# Usage: syscall_budget.sh PATH-TO-QUILLFORT
set -euo pipefail

# Calls per file the program may make today (about 25.5 measured, futex calls vary by
# one or two). To be lowered as the program makes fewer; cp makes 15.6 for the batch.
batchBudget=28
treeBudget=28
files=100

program=$(realpath "${1:?usage: syscall_budget.sh PATH-TO-QUILLFORT}")
if ! command -v strace >/dev/null; then
  echo "SKIP: strace is not installed (scripts/install-deps installs it)"
  exit 77
fi
if ! strace -f -o /dev/null true 2>/dev/null; then
  echo "SKIP: strace cannot trace here (ptrace refused: $(strace -o /dev/null true 2>&1 | head -n 1))"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillfort-syscalls.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir batch t t/d0 t/d1 t/d2 t/d3
for ((i = 0; i < files; ++i)); do
  name=$(printf 'f%03d' "$i")
  head -c 4096 /dev/urandom >"batch/$name"
  cp "batch/$name" "t/d$((i % 4))/$name"
done

status=0
# Counts one run into an empty out/, checks that it wrote every output, and holds its
# calls per file against BUDGET.
check() {
  local what=$1 budget=$2
  shift 2
  rm -rf out && mkdir out
  if ! strace -f -c -o summary "$program" "$@" >run.out 2>run.err; then
    echo "FAIL $what: the run failed: $(tail -n 3 run.err)"
    status=1
    return
  fi
  local written outputs
  written=$(find out -type f | wc -l)
  outputs=$(find out -type f -name '*.quillforted' | wc -l)
  if [ "$written" -ne "$files" ] || [ "$outputs" -ne "$files" ]; then
    echo "FAIL $what: $written files written ($outputs outputs), $files outputs expected"
    status=1
    return
  fi
  local calls perFile
  calls=$(awk '$NF == "total" { print $4 }' summary)
  perFile=$(awk -v c="$calls" -v n="$files" 'BEGIN { printf "%.1f", c / n }')
  echo "$what: $perFile system calls per file ($calls for $files files), budget $budget"
  awk -v n="$files" '$NF != "total" && $NF != "syscall" && $4 ~ /^[0-9]+$/ && $4 / n >= 0.05 {
      printf "  %-16s %5.2f\n", $NF, $4 / n }' summary | sort -k2,2gr
  if awk -v p="$perFile" -v b="$budget" 'BEGIN { exit !(p > b) }'; then
    echo "FAIL $what: $perFile system calls per file, over the budget of $budget"
    status=1
  fi
}

check "batch (-i f* -o out/)" "$batchBudget" e -p "benchmark password" -i batch/* -o out/
check "tree (-r -i t -o out)" "$treeBudget" e -p "benchmark password" -r -i t -o out
exit "$status"
