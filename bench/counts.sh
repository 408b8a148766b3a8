#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Counts what does not move with the machine's load: system calls per file (strace -f -c)
# and user-space instructions (valgrind --tool=callgrind, every thread), for quillfort and
# cp on files of 4 KiB in the page cache.
#
#   bench/counts.sh [-b BINARY] [-d FOLDER] [-k FILE] [-n FILES]
#
#   -b  the quillfort binary (default: build/quillfort, built in Release if missing)
#   -d  folder for the data (default: a new folder in $TMPDIR or /tmp, removed at the end)
#   -k  also write the figures to FILE as "key value" lines (bench/compare.sh reads them);
#       FILE, unlike -b and -d, is taken from the current folder
#   -n  files in the batch and in the tree (default 100)
#
# Figures:
#   system calls per file, batch  strace -f -c over `e -p PW -i f* -o out/` (out/ empty),
#                                 total calls / FILES; cp: `cp f* out/`
#   system calls per file, tree   the same over `e -p PW -r -i t -o out` (FILES files in
#                                 4 folders, out empty); cp: `cp -r t out/`
#   instructions per 4 KiB file   callgrind's total Ir, (FILES-file batch - 1-file run) /
#                                 (FILES - 1): what one more file costs
#   instructions of one file      callgrind's total Ir of a 1-file run: start-up, the key
#                                 schedule, one file
# Valgrind hides AVX-512 from the program, so its cipher runs the AVX2 kernel there.
set -euo pipefail

caller=$(pwd)
cd "$(dirname "$0")/.."
binary=build/quillfort
folder=""
keys=""
files=100
while getopts "b:d:k:n:h" option; do
  case "$option" in
    b) binary=$OPTARG ;;
    d) folder=$OPTARG ;;
    k) keys=$(cd "$caller" && realpath -m "$OPTARG") ;;
    n) files=$OPTARG ;;
    *) sed -n '3,24p' "$0"; exit 2 ;;
  esac
done
((files >= 2)) || { echo "counts: -n needs at least 2 files" >&2; exit 2; }
source bench/setup.sh
requireTools strace valgrind
binary=$(benchBinary "$binary")

if [ -z "$folder" ]; then
  folder=$(mktemp -d "${TMPDIR:-/tmp}/quillfort-counts.XXXXXX")
  trap 'rm -rf "$folder"' EXIT
else
  mkdir -p "$folder"
fi
cd "$folder"
password="benchmark password"

rm -rf batch one t && mkdir batch one t t/d0 t/d1 t/d2 t/d3
for ((i = 0; i < files; ++i)); do head -c 4096 /dev/urandom >"$(printf 'batch/f%04d' "$i")"; done
cp batch/f0000 one/
for ((i = 0; i < files; ++i)); do cp "$(printf 'batch/f%04d' "$i")" "t/d$((i % 4))/"; done
batch=(batch/*)

[ -n "$keys" ] && : >"$keys"
record() { [ -z "$keys" ] || echo "$1 $2" >>"$keys"; }
fail() { echo "counts: $*" >&2; exit 1; }

# Runs one command into a fresh, empty out/ under strace -c; prints its total calls.
traced() {
  local summary=$1
  shift
  rm -rf out && mkdir out
  strace -f -c -o "$summary" "$@" >/dev/null 2>run.err || fail "$* failed: $(tail -n 3 run.err)"
  awk '$NF == "total" { print $4 }' "$summary"
}

# Runs one command into a fresh, empty out/ under callgrind; prints its total Ir.
instructions() {
  rm -rf out && mkdir out
  valgrind --tool=callgrind --callgrind-out-file=callgrind.out "$@" >/dev/null 2>run.err ||
    fail "$* under callgrind failed: $(tail -n 3 run.err)"
  awk '/^(summary|totals):/ { print $2; exit }' callgrind.out
}

perFile() { awk -v a="$1" -v n="$2" 'BEGIN { printf "%.1f", a / n }'; }

echo "== system calls per file (strace -f -c, total calls / $files), files of 4 KiB"
qBatch=$(traced quillfort-batch.strace "$binary" e -p "$password" -i "${batch[@]}" -o out/)
cBatch=$(traced cp-batch.strace cp "${batch[@]}" out/)
qTree=$(traced quillfort-tree.strace "$binary" e -p "$password" -r -i t -o out)
cTree=$(traced cp-tree.strace cp -r t out/)
printf "%-34s %10s %10s\n" "" quillfort cp
printf "%-34s %10s %10s\n" "batch: -i f* -o out/" "$(perFile "$qBatch" "$files")" "$(perFile "$cBatch" "$files")"
printf "%-34s %10s %10s\n" "tree: -r -i t -o out (4 folders)" "$(perFile "$qTree" "$files")" "$(perFile "$cTree" "$files")"
record syscalls-batch-quillfort "$(perFile "$qBatch" "$files")"
record syscalls-batch-cp "$(perFile "$cBatch" "$files")"
record syscalls-tree-quillfort "$(perFile "$qTree" "$files")"
record syscalls-tree-cp "$(perFile "$cTree" "$files")"

# Which calls make up a figure, most first; those below 0.05 per file (start-up, mostly)
# together as "others".
breakdown() {
  awk -v n="$files" '$NF != "total" && $NF != "syscall" && $4 ~ /^[0-9]+$/ {
      printf "%s %.2f\n", $NF, $4 / n }' "$1" | sort -k2,2gr -k1,1 |
    awk '$2 >= 0.05 { line = line sprintf("%s %s, ", $1, $2); next } { others += $2 }
      END { printf "%sothers %.2f\n", line, others }'
}
echo "quillfort batch, calls per file: $(breakdown quillfort-batch.strace)"
echo "cp batch, calls per file:        $(breakdown cp-batch.strace)"
echo "quillfort tree, calls per file:  $(breakdown quillfort-tree.strace)"
record syscalls-batch-breakdown "$(breakdown quillfort-batch.strace)"

echo "== user-space instructions (callgrind, total Ir, all threads)"
qOne=$(instructions "$binary" e -p "$password" -i one/f0000 -o out/)
qMany=$(instructions "$binary" e -p "$password" -i "${batch[@]}" -o out/)
cOne=$(instructions cp one/f0000 out/)
cMany=$(instructions cp "${batch[@]}" out/)
qPer=$(((qMany - qOne) / (files - 1)))
cPer=$(((cMany - cOne) / (files - 1)))
printf "%-34s %10s %10s\n" "" quillfort cp
printf "%-34s %10d %10d\n" "per 4 KiB file ($files-file - 1-file)" "$qPer" "$cPer"
printf "%-34s %10d %10d\n" "one-file run" "$qOne" "$cOne"
printf "%-34s %10d %10d\n" "$files-file run" "$qMany" "$cMany"
record instructions-per-file-quillfort "$qPer"
record instructions-per-file-cp "$cPer"
record instructions-one-file-quillfort "$qOne"
record instructions-one-file-cp "$cOne"
