#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times the recipe of doc/many-machines.md on this machine, for information: GNU parallel
# over one and over two ssh logins to an sshd of our own on 127.0.0.1 (two names for
# the same host, so the second login adds job slots, not processors), against one
# quillfort run over the same files. It shows what the ssh round trips cost per job.
#
#   bench/many_machines.sh [-b BINARY] [-r ROUNDS] [-n FILES] [-t FILES] [-g FILES]
#
#   -b  the quillfort binary (default: build/quillfort, built in Release if missing)
#   -r  rounds of each (default 3); the minimum and the median are printed
#   -n  files of 4 KiB for the shared folder (default 1000)
#   -g  files a job on the shared folder (default 50)
#   -t  files of 4 KiB for --transferfile/--return/--cleanup, one a job (default 200)
set -euo pipefail

cd "$(dirname "$0")/.."
source=$(pwd)
binary=build/quillfort
rounds=3
files=1000
group=50
transferFiles=200
while getopts "b:r:n:g:t:h" option; do
  case "$option" in
    b) binary=$OPTARG ;;
    r) rounds=$OPTARG ;;
    n) files=$OPTARG ;;
    g) group=$OPTARG ;;
    t) transferFiles=$OPTARG ;;
    *) sed -n '3,15p' "$0"; exit 2 ;;
  esac
done
source bench/setup.sh
requireTools parallel rsync ssh
binary=$(benchBinary "$binary")

work=$(mktemp -d "${TMPDIR:-/tmp}/quillfort-machines.XXXXXX")
source "$source/tests/many_machines/local_sshd.sh"
trap 'stopLocalSshd; rm -rf "$work"' EXIT
cd "$work"
startLocalSshd "$work/ssh" || { echo "cannot time over ssh: $sshdReason" >&2; exit 1; }
export PARALLEL_HOME=$work/parallel-home RSYNC_OLD_ARGS=1
printf 'many machines\n' >key
chmod 600 key

mkdir -p shared/src local/src remote
for ((i = 0; i < files; ++i)); do head -c 4096 /dev/urandom >"$(printf 'shared/src/f%05d' "$i")"; done
for ((i = 0; i < transferFiles; ++i)); do head -c 4096 /dev/urandom >"$(printf 'local/src/f%05d' "$i")"; done
touch remote/keep
(cd shared && find src -type f | sort >list)
(cd local/src && find . -type f | sort >../list)
ssh=(--ssh "ssh -F $sshConfig")

# Prints the wall seconds of one run of the command, after CLEAN (run by bash).
timed() {
  local clean=$1 start end
  shift
  bash -c "$clean"
  start=$(date +%s%N)
  "$@" >run.log 2>&1 || { echo "failed: $*: $(tail -n 3 run.log)" >&2; exit 1; }
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}

# Runs one way ROUNDS times and prints its line: the minimum and the median.
report() {
  local what=$1 clean=$2 count=$3
  shift 3
  local times=() round
  for ((round = 0; round < rounds; ++round)); do times+=("$(timed "$clean" "$@")"); done
  printf '%s\n' "${times[@]}" | sort -g | awk -v what="$what" -v n="$count" '{ v[NR] = $1 }
    END { m = (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)
          printf "| %-52s | %7.3f s | %7.3f s | %6.2f ms |\n", what, v[1], m, 1000 * v[1] / n }'
}

cleanShared="rm -rf shared/out shared.joblog && mkdir shared/out"
cleanLocal="rm -f local/src/*.quillforted transfer.joblog"
sharedJob="$binary e -q -f --password-file $work/key -o out/ -i"
transferJob="$binary e -q -f --password-file $work/key -i {}"

echo "== $(nproc) cores; $rounds rounds; $files files of 4 KiB on the shared folder ($group a job),"
echo "   $transferFiles transferred one a job; the logins are two names of one sshd on 127.0.0.1"
echo "| run | wall min | wall median | per file (min) |"
echo "|---|---|---|---|"
report "one local run, quillfort e -i src/* -o out/" "$cleanShared" "$files" \
  bash -c 'cd shared && exec "$0" e -q -f --password-file ../key -o out/ -i src/*' "$binary"
for logins in 2/qf-a 2/qf-a,2/qf-b; do
  report "shared folder, -S $logins, -n $group" "$cleanShared" "$files" \
    parallel --will-cite "${ssh[@]}" -S "$logins" --workdir "$work/shared" --joblog "$work/shared.joblog" \
    -n "$group" --arg-file "$work/shared/list" "$sharedJob"
done
for logins in 2/qf-a 2/qf-a,2/qf-b; do
  report "--transferfile/--return/--cleanup, -S $logins" "$cleanLocal" "$transferFiles" \
    bash -c 'cd local/src && exec "$@"' - parallel --will-cite "${ssh[@]}" -S "$logins" \
    --workdir "$work/remote/{#}" --transferfile {} --return {}.quillforted --cleanup \
    --joblog "$work/transfer.joblog" --arg-file "$work/local/list" "$transferJob"
done
outputs=$(find local/src -name '*.quillforted' | wc -l)
((outputs == transferFiles)) || { echo "the transfers brought back $outputs of $transferFiles outputs" >&2; exit 1; }
outputs=$(find shared/out -name '*.quillforted' | wc -l)
((outputs == files)) || { echo "the shared folder holds $outputs of $files outputs" >&2; exit 1; }
