#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# System calls per file of a batch and of a walked tree of small files, counted with
# strace -f -c (every thread): the run fails when a file costs more than its budget.
# Each is counted twice, over 100 and over 200 files: the calls the second hundred adds
# are what a file costs (its share of its folder's included), apart from the start-up
# every run pays once. The batch's calls for 100 files, divided by 100 (the start-up
# included, as cp's 15.6 are counted), are held to the budget too. A count, not a
# timing: it does not move with the machine's load, beyond a call or two of waiting.
#
# Usage: syscall_budget.sh PATH-TO-QUILLFORT
set -euo pipefail

# A small file costs: its look from the plan, open, read, a status after reading, the
# unnamed output's open, write, times, link, a look for ACLs and attributes, two
# closes (11), and its share of the folders and the report.
budget=12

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
# Two batches of 100 and 200 files, and two trees of 4 and 8 folders of 25 files.
for n in 100 200; do
  mkdir "batch$n" "t$n"
  for ((i = 0; i < n; ++i)); do
    name=$(printf 'f%03d' "$i")
    head -c 4096 /dev/urandom >"batch$n/$name"
    mkdir -p "t$n/d$((i / 25))"
    cp "batch$n/$name" "t$n/d$((i / 25))/$name"
  done
done

status=0
# Counts one run of N files into an empty out/ and checks that it wrote them all;
# leaves the count in `calls` and the summary in summary.N.
count() {
  local n=$1
  shift
  rm -rf out && mkdir out
  if ! strace -f -c -o "summary.$n" "$program" "$@" >run.out 2>run.err; then
    echo "FAIL: the run failed: $(tail -n 3 run.err)"
    exit 1
  fi
  local outputs
  outputs=$(find out -type f -name '*.quillforted' | wc -l)
  if [ "$outputs" -ne "$n" ] || [ "$(find out -type f | wc -l)" -ne "$n" ]; then
    echo "FAIL: $outputs outputs written, $n expected"
    exit 1
  fi
  calls=$(awk '$NF == "total" { print $4 }' "summary.$n")
}

over() { awk -v p="$1" -v b="$budget" 'BEGIN { exit !(p > b) }'; }

# what, and a function that runs the program over N files.
check() {
  local what=$1 run=$2
  $run 100
  local first=$calls
  $run 200
  local perFile
  perFile=$(awk -v a="$first" -v b="$calls" 'BEGIN { printf "%.2f", (b - a) / 100 }')
  total=$(awk -v a="$first" 'BEGIN { printf "%.2f", a / 100 }')
  echo "$what: $perFile system calls per file ($first for 100 files, $calls for 200), $total per file" \
    "of 100 with the start-up; budget $budget"
  awk '$NF == "total" || $NF == "syscall" || $4 !~ /^[0-9]+$/ { next }
       NR == FNR { calls[$NF] = $4; next }
       ($4 - calls[$NF]) / 100 >= 0.02 { printf "  %-16s %5.2f\n", $NF, ($4 - calls[$NF]) / 100 }' \
    summary.100 summary.200 | sort -k2,2gr
  if over "$perFile"; then
    echo "FAIL $what: $perFile system calls per file, over the budget of $budget"
    status=1
  fi
}

batch() { count "$1" e -p "benchmark password" -i "batch$1"/* -o out/; }
tree() { count "$1" e -p "benchmark password" -r -i "t$1" -o out; }
check "batch (-i f* -o out/)" batch
if over "$total"; then
  echo "FAIL batch: $total system calls per file of 100, start-up included, over the budget of $budget"
  status=1
fi
check "tree (-r -i t -o out)" tree
exit "$status"
