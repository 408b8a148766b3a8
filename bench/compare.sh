#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times quillfort against its bases (cp, cp -r, a pipeline of cat, and the I/O floor of
# bench/floor.c) on data in the page cache, counts its system calls and instructions
# (bench/counts.sh), checks that its outputs decrypt back to the inputs, and prints every
# figure against its goal.
#
#   bench/compare.sh [-b BINARY] [-d FOLDER] [-r ROUNDS] [-s MIB] [-n FILES] [-t FILES]
#                    [-T FOLDERS] [-w WORKLOADS] [--busy] [--quick] [--openssl]
#
#   -b  the quillfort binary (default: build/quillfort, built in Release if missing)
#   -d  folder for the data, on the file system to measure (default: a new folder in
#       $TMPDIR or /tmp; removed at the end); needs about 3.5 times the large file
#   -r  paired rounds (default 9); each round runs every contender of a workload once,
#       in an order that rotates from round to round
#   -s  size of the large file in MiB (default 1024)
#   -n  number of 4 KiB files in the batch (default 1000)
#   -t  number of 4 KiB files in the tree (default 10000)
#   -T  number of folders in the tree (default 350)
#   -w  which workloads, of counts, batch, tree, large, large-busy, stream-busy
#       (default: all six)
#   --busy     run every timed workload with both cores busy, not only the -busy ones
#   --quick    a smoke run: 3 rounds, 64 MiB, a batch of 100 files, a tree of 1000
#              files in 35 folders (options given explicitly still count); its figures
#              are not comparable with the goals
#   --openssl  also time openssl enc -aes-128-ctr on the batch (one process per file),
#              the large file and the stream, for reference
#
# The workloads:
#   counts       system calls per file and user-space instructions (bench/counts.sh)
#   batch        FILES files of 4 KiB into an empty folder:
#                quillfort e -p PW -i small/* -o out/  against  cp small/* out/
#   tree         -t files of 4 KiB spread evenly over -T folders (10 folders of 34):
#                quillfort e -p PW -r -i tree -o out  against  cp -r tree out/ (out empty)
#   large        one file of MIB MiB: quillfort e -p PW -i large.bin -o large.out against
#                cp and against the floor (pread, xor, pwrite; 2 threads, 256 KiB chunks)
#   large-busy   the same against cp, with one busy loop pinned to each core (taskset)
#   stream-busy  the large file through pipes, both cores busy:
#                cat large.bin | quillfort e -p PW -i - | cat  against  cat | cat | cat
# The -busy workloads always run with the busy loops; --busy adds them to the others.
#
# The machine's speed drifts by phases of seconds to minutes, so a wall ratio is read
# as the ratio of the MINIMUM wall times over all rounds; the median of the per-round
# ratios stands beside it. Processor time is user + system of every process a run
# starts (bash's time, in milliseconds), compared the same way. The final table judges
# each goal on the minimum.
set -euo pipefail

cd "$(dirname "$0")/.."
source=$(pwd)
usage() { sed -n '3,/^set -euo/p' "$0" | sed '$d'; }

binary=build/quillfort
folder=""
rounds="" mib="" files="" treeFiles="" treeFolders=""
workloads="counts batch tree large large-busy stream-busy"
busyAll=0 quick=0 openssl=0
while (($#)); do
  case $1 in
    -b | -d | -r | -s | -n | -t | -T | -w)
      (($# >= 2)) || { usage >&2; exit 2; }
      case $1 in
        -b) binary=$2 ;; -d) folder=$2 ;; -r) rounds=$2 ;; -s) mib=$2 ;;
        -n) files=$2 ;; -t) treeFiles=$2 ;; -T) treeFolders=$2 ;; -w) workloads=$2 ;;
      esac
      shift 2
      ;;
    --busy) busyAll=1; shift ;;
    --quick) quick=1; shift ;;
    --openssl) openssl=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done
if ((quick)); then
  : "${rounds:=3}" "${mib:=64}" "${files:=100}" "${treeFiles:=1000}" "${treeFolders:=35}"
fi
: "${rounds:=9}" "${mib:=1024}" "${files:=1000}" "${treeFiles:=10000}" "${treeFolders:=350}"
for workload in $workloads; do
  case $workload in
    counts | batch | tree | large | large-busy | stream-busy) ;;
    *) echo "no workload named $workload (counts, batch, tree, large, large-busy, stream-busy)" >&2; exit 2 ;;
  esac
done
((treeFolders >= 10)) || { echo "-T needs at least 10 folders" >&2; exit 2; }
wants() { [[ " $workloads " == *" $1 "* ]]; }
wantsAny() { local w; for w in "$@"; do wants "$w" && return 0; done; return 1; }

source bench/setup.sh
requireTools /usr/bin/time cmp diff perl taskset
((openssl)) && requireTools openssl
binary=$(benchBinary "$binary")

if [ -z "$folder" ]; then
  folder=$(mktemp -d "${TMPDIR:-/tmp}/quillfort-bench.XXXXXX")
  cleanupFolder=$folder
else
  mkdir -p "$folder"
  cleanupFolder=""
fi
folder=$(realpath "$folder")
busyPids=()
stopBusy() {
  local pid
  for pid in "${busyPids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busyPids[@]}"; do wait "$pid" 2>/dev/null || true; done
  busyPids=()
}
# One busy loop pinned to each core, at the same priority as the contenders.
startBusy() {
  local cpu
  for ((cpu = 0; cpu < $(nproc); ++cpu)); do
    taskset -c "$cpu" bash -c 'while :; do :; done' &
    busyPids+=($!)
  done
}
trap 'stopBusy; [ -z "$cleanupFolder" ] || rm -rf "$cleanupFolder"' EXIT
cd "$folder"

password="benchmark password"
aesKey=000102030405060708090a0b0c0d0e0f
aesIv=f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff
fail() { echo "$*" >&2; exit 1; }

# The floor: built with the bench targets beside the binary, or here with cc.
floor=$(dirname "$binary")/bench/quillfort_floor
if wantsAny large large-busy && [ ! -x "$floor" ]; then
  command -v cc >/dev/null || fail "missing cc for bench/floor.c: run scripts/install-deps --bench"
  cc -O2 -Wall -Wextra -pthread -o floor "$source/bench/floor.c"
  floor=$folder/floor
fi

# -r is newer than the rest: without it the tree cannot be timed, so say so before the
# data is made.
if wants tree; then
  rm -rf probe && mkdir -p probe/in/sub probe/out && echo probe >probe/in/sub/a
  if ! (cd probe && exec "$binary" e -p "$password" -r -i in -o out) >probe.log 2>&1 ||
    [ ! -f probe/out/in/sub/a.quillforted ]; then
    fail "tree: $binary cannot encrypt a folder with -r into a folder (e -r -i in -o out said:" \
      "$(tr '\n' ' ' <probe.log)); leave it out of -w"
  fi
  rm -rf probe probe.log
fi

# COUNT files of 4 KiB from /dev/urandom, named f00000..., spread in turn over the
# FOLDERS given (relative, made here).
makeSmallFiles() {
  perl -e '
    use strict; use warnings;
    my ($count, @folders) = @ARGV;
    open(my $random, "<:raw", "/dev/urandom") or die "/dev/urandom: $!";
    for my $i (0 .. $count - 1) {
      my $name = sprintf("%s/f%05d", $folders[$i % @folders], $i);
      read($random, my $data, 4096) == 4096 or die "/dev/urandom: $!";
      open(my $out, ">:raw", $name) or die "$name: $!";
      print $out $data or die "$name: $!";
      close $out or die "$name: $!";
    }' "$@"
}

echo "== data in $folder ($(findmnt -no FSTYPE -T . || stat -f -c %T .))"
if wantsAny large large-busy stream-busy; then
  head -c $((mib << 20)) /dev/urandom >large.bin
  cat large.bin >/dev/null # into the page cache
  echo "large: one file of $mib MiB"
fi
if wants batch; then
  rm -rf small && mkdir small
  makeSmallFiles "$files" small
  cat small/* >/dev/null
  echo "batch: $files files of 4 KiB"
fi
if wants tree; then
  # Ten top folders, the rest spread under them; files in turn over all but the top.
  rm -rf tree && mkdir tree
  treeDirs=()
  for ((d = 0; d < 10; ++d)); do mkdir "tree/d$d"; done
  for ((s = 0; s < treeFolders - 10; ++s)); do
    dir=$(printf 'tree/d%d/s%03d' $((s % 10)) "$s")
    mkdir "$dir"
    treeDirs+=("$dir")
  done
  ((${#treeDirs[@]})) || treeDirs=(tree/d{0..9})
  makeSmallFiles "$treeFiles" "${treeDirs[@]}"
  find tree -type f -exec cat {} + >/dev/null
  echo "tree: $treeFiles files of 4 KiB in $treeFolders folders"
fi
smallFiles=(small/*)

# Runs one timed command; prints "wall_seconds peak_kib cpu_seconds". The CLEAN paths
# (a list) are removed and those ending in / made again empty, and the disk synced,
# beforehand, outside the timing. GNU time gives the peak RSS only: its times have
# hundredths of a second, less than a batch of small files takes. The wall clock is
# bash's, in microseconds, and the processor time (user + system of every process the
# command started) bash's time, in milliseconds; both include GNU time's own start,
# alike for every contender.
timed() {
  local cleanup=$1 path
  shift
  rm -rf $cleanup
  for path in $cleanup; do [[ $path == */ ]] && mkdir "$path"; done
  sync
  local start end failed=0 TIMEFORMAT="%3U %3S"
  start=$EPOCHREALTIME
  { time /usr/bin/time -f "%M" -o time.out "$@" >/dev/null 2>run.err || failed=1; } 2>cpu.out
  end=$EPOCHREALTIME
  ((!failed)) || { cat run.err >&2; exit 1; }
  # bash writes both with the locale's decimal mark; the contenders keep their locale.
  awk -v start="${start/,/.}" -v end="${end/,/.}" -v cpu="$(tr , . <cpu.out)" '{ split(cpu, c, " ")
    printf "%.4f %d %.3f\n", end - start, $1, c[1] + c[2] }' time.out
}

runLarge() {
  case $1 in
    cp) timed large.out cp large.bin large.out ;;
    quillfort) timed large.out "$binary" e -p "$password" -i large.bin -o large.out ;;
    floor) timed large.out "$floor" large.bin large.out ;;
    openssl) timed large.out openssl enc -aes-128-ctr -K $aesKey -iv $aesIv -in large.bin -out large.out ;;
  esac
}

# The large file through pipes: cat big | TOOL | cat > out, against cat big | cat | cat > out.
runStream() {
  case $1 in
    cat) timed stream.out bash -c 'cat large.bin | cat | cat >stream.out' ;;
    quillfort) timed stream.out bash -c 'cat large.bin | "$0" e -p "$1" -i - | cat >stream.out' "$binary" "$password" ;;
    openssl) timed stream.out bash -c 'cat large.bin | openssl enc -aes-128-ctr -K $0 -iv $1 | cat >stream.out' \
      $aesKey $aesIv ;;
  esac
}

# Into a folder made empty beforehand.
runBatch() {
  case $1 in
    cp) timed batch.out/ cp "${smallFiles[@]}" batch.out/ ;;
    quillfort) timed batch.out/ "$binary" e -p "$password" -i "${smallFiles[@]}" -o batch.out/ ;;
    openssl) timed batch.out/ bash -c 'for f in small/*; do
        openssl enc -aes-128-ctr -K $0 -iv $1 -in "$f" -out "batch.out/${f#small/}"; done' $aesKey $aesIv ;;
  esac
}

# Both write tree.out/tree/..., into a folder made empty beforehand.
runTree() {
  case $1 in
    cp) timed tree.out/ cp -r tree tree.out/ ;;
    quillfort) timed tree.out/ "$binary" e -p "$password" -r -i tree -o tree.out ;;
  esac
}

# Statistics of a list of numbers on standard input, one a line.
minimum() { sort -g | head -n 1; }
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
lines() { tr ' ' '\n' <<<"$1" | awk 'NF'; }
# Only the numbers of a list of ratios ("-" is a ratio too short to measure).
numbers() { awk '$1 != "-"'; }
# A ratio as "0.812x", or "-" where there is none.
times() { if [[ $1 == - || -z $1 ]]; then echo -; else awk -v v="$1" 'BEGIN { printf "%.3fx\n", v }'; fi; }
# A / B to three places; "-" when B is 0 (too short to measure).
divide() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else printf "-" }'; }

# Per workload and contender ("WORKLOAD/WHO"): every round's wall and processor time, and
# the peak RSS; per workload and pair ("WORKLOAD/WHO/BASE"): every round's ratios.
declare -A walls cpus peaks wallRatios cpuRatios

# Paired rounds of one workload; prints one result line per contender. The first
# contender is the base the others are compared with, every round.
measure() {
  local workload=$1 busy=$2
  local contenders
  case $workload in
    batch) contenders=(cp quillfort) ;;
    tree) contenders=(cp quillfort) ;;
    large) contenders=(cp quillfort floor) ;;
    large-busy) contenders=(cp quillfort) ;;
    stream-busy) contenders=(cat quillfort) ;;
  esac
  ((openssl)) && [[ $workload == @(batch|large|stream-busy) ]] && contenders+=(openssl)
  local run
  case $workload in
    batch) run=runBatch ;; tree) run=runTree ;; large | large-busy) run=runLarge ;; stream-busy) run=runStream ;;
  esac
  local base=${contenders[0]} count=${#contenders[@]} round k who
  ((busy)) && startBusy
  for ((round = 0; round < rounds; ++round)); do
    local -A wall=() cpu=()
    for ((k = 0; k < count; ++k)); do
      who=${contenders[$(((k + round) % count))]}
      local seconds kib processor
      read -r seconds kib processor < <("$run" "$who")
      [ -n "${processor:-}" ] || fail "$workload: $who failed"
      wall[$who]=$seconds
      cpu[$who]=$processor
      walls[$workload/$who]+="$seconds "
      cpus[$workload/$who]+="$processor "
      peaks[$workload/$who]=$(((${peaks[$workload/$who]:-0} > kib) ? ${peaks[$workload/$who]:-0} : kib))
    done
    for who in "${contenders[@]}"; do
      for against in "$base" floor; do
        [ -n "${wall[$against]:-}" ] && [ "$who" != "$against" ] || continue
        wallRatios[$workload/$who/$against]+="$(divide "${wall[$who]}" "${wall[$against]}") "
        cpuRatios[$workload/$who/$against]+="$(divide "${cpu[$who]}" "${cpu[$against]}") "
      done
    done
  done
  ((busy)) && stopBusy
  for who in "${contenders[@]}"; do
    local key=$workload/$who vsMin="1.000x" vsMedian="1.000x"
    if [ "$who" != "$base" ]; then
      vsMin=$(times "$(divide "$(lines "${walls[$key]}" | minimum)" "$(lines "${walls[$workload/$base]}" | minimum)")")
      vsMedian=$(times "$(lines "${wallRatios[$key/$base]}" | numbers | median)")
    fi
    printf "| %-11s | %-9s | %7.3f s | %7.3f s | %7s | %7s | %6.3f s | %6.3f s | %7d KiB | %s|\n" \
      "$workload" "$who" "$(lines "${walls[$key]}" | minimum)" "$(lines "${walls[$key]}" | median)" \
      "$vsMin" "$vsMedian" "$(lines "${cpus[$key]}" | minimum)" "$(lines "${cpus[$key]}" | median)" \
      "${peaks[$key]}" "${walls[$key]}"
  done
}

echo "== checks"
if wantsAny large large-busy stream-busy; then
  "$binary" e -p "$password" -i large.bin -o large.enc >large.log
  "$binary" d -p "$password" -i large.enc -o large.dec >>large.log
  cmp -s large.bin large.dec || fail "large file: decryption does not give the input back"
  cmp -s large.bin large.enc && fail "large file: encryption left the bytes as they were"
  [ "$(stat -c %s large.enc)" = "$(stat -c %s large.bin)" ] || fail "large file: length changed"
  cat large.bin | "$binary" e -p "$password" -i - 2>>large.log | cmp -s - large.enc ||
    fail "stream: encrypting through a pipe gives other bytes than the file engines"
  "$binary" d -p "$password" -i - <large.enc 2>>large.log | cmp -s - large.bin ||
    fail "stream: decrypting the stream does not give the input back"
  rm -f large.enc large.dec
  echo "round trips of the large file, as a file and as a stream: identical"
fi
if wantsAny large large-busy; then
  # xor is its own inverse: the floor twice gives the input back.
  "$floor" large.bin large.enc && "$floor" large.enc large.dec || fail "floor: failed"
  cmp -s large.bin large.dec || fail "floor: twice does not give the input back"
  cmp -s large.bin large.enc && fail "floor: left the bytes as they were"
  rm -f large.enc large.dec
  echo "the floor twice over the large file: identical"
fi
if wants batch; then
  rm -rf batch.enc batch.dec && mkdir batch.enc batch.dec
  "$binary" e -p "$password" -i small/* -o batch.enc/ >batch.log
  "$binary" d -p "$password" -i batch.enc/* -o batch.dec/ >>batch.log
  for f in small/*; do
    name=${f#small/}
    cmp -s "$f" "batch.dec/$name" || fail "batch: $name does not decrypt back"
    cmp -s "$f" "batch.enc/$name.quillforted" && fail "batch: encryption left the bytes of $name as they were"
  done
  rm -rf batch.enc batch.dec
  echo "round trips of all $files small files: identical"
fi
if wants tree; then
  rm -rf tree.enc tree.dec && mkdir tree.enc tree.dec
  "$binary" e -p "$password" -r -i tree -o tree.enc >tree.log 2>&1 || fail "tree: encrypting failed: $(tail -n 3 tree.log)"
  # Every file has its output of the same length, and nothing else is there.
  diff <(cd tree && find . -type f -printf '%p.quillforted %s\n' | sort) \
    <(cd tree.enc/tree && find . -type f -printf '%p %s\n' | sort) >tree.diff ||
    fail "tree: the outputs are not the files of the tree, of the same lengths: $(head -n 5 tree.diff)"
  for f in $(find tree -type f | sort | head -n 20); do
    cmp -s "$f" "tree.enc/$f.quillforted" && fail "tree: encryption left the bytes of $f as they were"
  done
  (cd tree.enc && exec "$binary" d -p "$password" -r -i tree -o ../tree.dec) >>tree.log 2>&1 ||
    fail "tree: decrypting failed: $(tail -n 3 tree.log)"
  diff -r tree tree.dec/tree >tree.diff || fail "tree: the outputs do not decrypt back: $(head -n 5 tree.diff)"
  rm -rf tree.enc tree.dec tree.diff
  echo "round trip of the tree (-r, encrypted and decrypted into folders): identical, every file"
fi

echo "== machine"
echo "$(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; $(uname -sr); $(date -u +%Y-%m-%d)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

declare -A counted
if wants counts; then
  echo "== counts"
  "$source/bench/counts.sh" -b "$binary" -d "$folder/counts" -k "$folder/counts.keys"
  while read -r key value; do counted[$key]=$value; done <counts.keys
  rm -rf "$folder/counts"
fi

timedWorkloads=()
for workload in $workloads; do [ "$workload" = counts ] || timedWorkloads+=("$workload"); done
if ((${#timedWorkloads[@]})); then
  echo "== $rounds paired rounds, rotated: minimum and median wall time, the ratio to the base (cp,"
  echo "   cp -r, the cat pipeline) of the minima and the median of the per-round ratios,"
  echo "   processor time (user + system) minimum and median, the peak RSS over all rounds,"
  echo "   and every wall time$( ((busyAll)) && echo "; every workload with both cores busy")"
  echo "| workload | tool | wall min | wall median | vs base min | vs base median | cpu min | cpu median | peak RSS | walls |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  for workload in "${timedWorkloads[@]}"; do
    busy=$busyAll
    [[ $workload == *-busy ]] && busy=1
    measure "$workload" "$busy"
  done
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
fi

# One row of the goals: what, quillfort's figure, the base's, the ratio of the minima,
# the median ratio, the goal (at most), and whether the figure the goal reads is met.
goalRow() {
  local what=$1 mine=$2 theirs=$3 ratio=$4 medianRatio=$5 limit=$6 judged=$7
  local verdict=-
  [ "$judged" = - ] ||
    verdict=$(awk -v v="$judged" -v l="${limit%x}" 'BEGIN { print (v + 0 <= l + 0 ? "met" : "MISSED") }')
  printf "| %-54s | %11s | %11s | %7s | %7s | <= %-9s | %-6s |\n" "$what" "$mine" "$theirs" "$ratio" \
    "$medianRatio" "$limit" "$verdict"
}
# A timed row: wall or cpu of WORKLOAD, quillfort against AGAINST.
timedRow() {
  local what=$1 workload=$2 against=$3 measure=$4 limit=$5
  [ -n "${walls[$workload/quillfort]:-}" ] || return 0
  local -n figures=$measure ratios=${measure%s}Ratios
  local mine theirs
  mine=$(lines "${figures[$workload/quillfort]}" | minimum)
  theirs=$(lines "${figures[$workload/$against]}" | minimum)
  local ratio
  ratio=$(divide "$mine" "$theirs")
  local medianRatio
  medianRatio=$(lines "${ratios[$workload/quillfort/$against]}" | numbers | median)
  goalRow "$what" "$mine s" "$theirs s" "$(times "$ratio")" "$(times "$medianRatio")" "$limit" "$ratio"
}
# A counted row: absolute figures, the goal on quillfort's own.
countRow() {
  local what=$1 key=$2 limit=$3
  [ -n "${counted[$key-quillfort]:-}" ] || return 0
  local mine=${counted[$key-quillfort]} theirs=${counted[$key-cp]}
  goalRow "$what" "$mine" "$theirs" "$(divide "$mine" "$theirs")x" "-" "$limit" "$mine"
}
peakRow() {
  local what=$1 key=$2 limit=$3
  [ -n "${peaks[$key]:-}" ] || return 0
  local mib
  mib=$(awk -v k="${peaks[$key]}" 'BEGIN { printf "%.1f", k / 1024 }')
  goalRow "$what" "$mib MiB" "-" "-" "-" "$limit" "$mib"
}

echo "== goals: quillfort against its base; timed goals judged on the ratio of the minima"
((quick)) && echo "   (--quick: smaller data and fewer rounds than the goals are set for)"
echo "| row | quillfort | base | ratio (min) | ratio (median) | goal | |"
echo "|---|---|---|---|---|---|---|"
timedRow "batch $files x 4 KiB: wall against cp" batch cp walls 0.55x
timedRow "batch $files x 4 KiB: processor against cp" batch cp cpus 1.2x
timedRow "tree $treeFiles x 4 KiB: wall against cp -r" tree cp walls 0.45x
timedRow "tree $treeFiles x 4 KiB: processor against cp -r" tree cp cpus 1.2x
countRow "system calls per file, 100-file batch" syscalls-batch 12
countRow "system calls per file, 100-file tree" syscalls-tree 12
countRow "instructions per 4 KiB file" instructions-per-file 6000
countRow "instructions of a one-file run" instructions-one-file 2000000
timedRow "large $mib MiB: wall against cp" large cp walls 0.80x
timedRow "large $mib MiB: wall against the floor" large floor walls 1.05x
timedRow "large $mib MiB, cores busy: wall against cp" large-busy cp walls 1.05x
timedRow "stream $mib MiB, cores busy: against the cat pipeline" stream-busy cat walls 0.85x
peakRow "tree: peak RSS" tree/quillfort "64 MiB"
peakRow "stream: peak RSS" stream-busy/quillfort "16 MiB"
if [ -n "${counted[syscalls-batch-breakdown]:-}" ]; then
  echo "system calls per file of the batch, quillfort: ${counted[syscalls-batch-breakdown]}"
fi
