#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The mount against the file below it: sequential reads and writes of a 1 GiB file,
# and 4 KiB reads at random offsets, through `quillfort mount` and on the vault's own
# file. Prints the minimum time of each over the rounds, the ratio and the speed.
#   bench/mount.sh [-r ROUNDS] [BUILD]   (default 5 rounds, build folder build/)
# Needs FUSE (/dev/fuse and fusermount3); as root it runs in a mount namespace of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/setup.sh
rounds=5
if [ "${1:-}" = -r ]; then
  rounds=$2
  shift 2
fi
build=${1:-build}
requireTools fusermount3 awk
if [ "$(id -u)" = 0 ] && [ -z "${QUILLFORT_MOUNT_BENCH_NAMESPACE:-}" ]; then
  exec env QUILLFORT_MOUNT_BENCH_NAMESPACE=1 unshare -m --propagation private "$0" -r "$rounds" "$build"
fi
quillfort=$(benchBinary "$build/quillfort")
io=$build/bench/quillfort_mount_io
if [ ! -x "$io" ]; then
  cmake -S . -B "$build" -DQUILLFORT_BENCH=ON >/dev/null
  cmake --build "$build" -j2 --target quillfort_mount_io >/dev/null
fi
io=$(realpath "$io")
work=$(mktemp -d "${TMPDIR:-/tmp}/quillfort-mount-bench.XXXXXX")
trap 'fusermount3 -u "$work/mnt" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/vault" "$work/mnt"
size=$((1 << 30))
randomReads=20000
head -c "$size" /dev/urandom >"$work/big"
"$quillfort" e -q -p bench -i "$work/big" -o "$work/vault/"
rm "$work/big"
"$quillfort" mount "$work/vault" "$work/mnt" -p bench 2>/dev/null
below=$work/vault/big.quillforted
through=$work/mnt/big

declare -A best
keep() { # NAME SECONDS: the smallest time so far
  if [ -z "${best[$1]:-}" ] || awk -v a="$2" -v b="${best[$1]}" 'BEGIN { exit !(a < b) }'; then best[$1]=$2; fi
}
for ((round = 1; round <= rounds; round++)); do
  cat "$below" >/dev/null # the vault's file in the page cache for both
  keep readBelow "$("$io" read "$below")"
  keep readThrough "$("$io" read "$through")"
  keep randomBelow "$("$io" random "$below" "$randomReads")"
  keep randomThrough "$("$io" random "$through" "$randomReads")"
  sync
  keep writeBelow "$("$io" write "$work/vault/written" "$size")"
  rm -f "$work/vault/written"
  sync
  keep writeThrough "$("$io" write "$work/mnt/written" "$size")"
  rm -f "$work/mnt/written"
  sync
done

row() { # LABEL BELOW THROUGH BYTES
  awk -v label="$1" -v below="$2" -v through="$3" -v bytes="$4" 'BEGIN {
    printf "| %s | %.3f s (%.2f GB/s) | %.3f s (%.2f GB/s) | %.2fx |\n", label, below, bytes / below / 1e9,
      through, bytes / through / 1e9, through / below }'
}
echo "quillfort mount, $rounds rounds, minimum times: $(nproc) processors, $(uname -r), $(date -u +%F)"
echo
echo "| workload | vault's file directly | through the mount | ratio |"
echo "|---|---|---|---|"
row "sequential read, 1 GiB in 1 MiB reads" "${best[readBelow]}" "${best[readThrough]}" "$size"
row "sequential write, 1 GiB in 1 MiB writes" "${best[writeBelow]}" "${best[writeThrough]}" "$size"
row "$randomReads random 4 KiB reads" "${best[randomBelow]}" "${best[randomThrough]}" "$((randomReads * 4096))"
