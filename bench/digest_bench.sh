#!/usr/bin/env bash
# Benchmark of the file digests of the rollback step: hashes one file of
# random bytes with our MD5 (md5wrapper::getHashFromFile) and SHA-256
# (CSHA::CalculateSHA256 on a file) and with coreutils md5sum and sha256sum
# in the same run, each pair in turn, and reports throughput and the ratio of
# ours to coreutils (above 1: ours is faster); checks that the digests agree.
#
#   bench/digest_bench.sh [--build DIR] [--mib 256] [--runs 5]
#
# Each figure is the median over the runs of the whole process's wall time,
# the ratio the median of the pairs' ratios; one warm-up run of each command
# first puts the file in the page cache. The file is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
mib=256
runs=5
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --mib) mib=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        *) echo "usage: $0 [--build DIR] [--mib N] [--runs N]" >&2
           exit 2 ;;
    esac
done

ours=$build/bench/digest_bench
[ -x "$ours" ] || { echo "build first: scripts/build.sh $build" >&2; exit 2; }
work=$build/bench-digest
mkdir -p "$work"
data=$work/data.bin
trap 'rm -f "$data" "$work"/out-*' EXIT
head -c $((mib * 1024 * 1024)) /dev/urandom > "$data"

# Runs a command once; prints its wall seconds, keeps its output's first word.
timed() {
    local out=$1 start end
    shift
    start=$(date +%s%N)
    "$@" > "$out"
    end=$(date +%s%N)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", (e - s) / 1e9 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-7s %-7s %-10s %-15s %-21s %-7s %s\n' digest file ours_MiB/s coreutils_MiB/s ratio_ours/coreutils runs check
for kind in md5 sha256; do
    peer=${kind}sum
    timed "$work/out-ours" "$ours" "$kind" "$data" > /dev/null
    timed "$work/out-peer" "$peer" "$data" > /dev/null
    ours_times=() peer_times=() ratios=()
    check=ok
    for ((i = 0; i < runs; i++)); do
        a=$(timed "$work/out-ours" "$ours" "$kind" "$data")
        b=$(timed "$work/out-peer" "$peer" "$data")
        ours_times+=("$a")
        peer_times+=("$b")
        ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", b / a }')")
        read -r ours_digest _ < "$work/out-ours"
        read -r peer_digest _ < "$work/out-peer"
        [ "$ours_digest" = "$peer_digest" ] || check="digests differ: $ours_digest $peer_digest"
    done
    a=$(printf '%s\n' "${ours_times[@]}" | median)
    b=$(printf '%s\n' "${peer_times[@]}" | median)
    ratio=$(printf '%s\n' "${ratios[@]}" | median)
    printf '%-7s %-7s %-10s %-15s %-21s %-7s %s\n' "$kind" "${mib}MiB" \
        "$(awk -v m="$mib" -v t="$a" 'BEGIN { printf "%.0f", m / t }')" \
        "$(awk -v m="$mib" -v t="$b" 'BEGIN { printf "%.0f", m / t }')" \
        "$(awk -v r="$ratio" 'BEGIN { printf "%.2f", r }')" "$runs" "$check"
done
