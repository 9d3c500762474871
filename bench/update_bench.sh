#!/usr/bin/env bash
# Benchmark of the update run against the simulated server: flashes 1 and 8
# simulated drives with a 16 MiB image and reports, per run, the program's
# wall time, the ioctls it sent per MiB flashed and its peak memory (maximum
# resident set), and checks that every drive received the image whole.
#
#   bench/update_bench.sh [--build DIR] [--drives "1 8"] [--mib 16]
#                         [--extra-scenario FILE] [--file DEST=SOURCE]...
#
# The drives are listed root-port drives; from 3 drives on, two of them sit
# behind a VORL controller. Other drive families join through the hook:
# --extra-scenario appends scenario lines to every run (e.g. the RAID
# controllers' simulator lines) and --file puts more files into the package
# (e.g. the fake storelib libraries); extra_drive_count below counts the
# drives they add.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build
counts="1 8"
mib=16
extra=""
files=()
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --drives) counts=$2; shift 2 ;;
        --mib) mib=$2; shift 2 ;;
        --extra-scenario) extra=$2; shift 2 ;;
        --file) files+=(--file "$2"); shift 2 ;;
        *) echo "usage: $0 [--build DIR] [--drives \"1 8\"] [--mib N] [--extra-scenario FILE] [--file DEST=SOURCE]..." >&2
           exit 2 ;;
    esac
done

runner=$build/simserver/simserver
program=$build/nvmepcissd
[ -x "$runner" ] && [ -x "$program" ] || { echo "build first: scripts/build.sh $build" >&2; exit 2; }
work=$root/$build/bench-update
rm -rf "$work"
mkdir -p "$work"
bytes=$((mib * 1024 * 1024))
listed="ids vendor=0x1d79 device=0x0a54 subvendor=0x1f3a subdevice=0x2b01"
boot="ids vendor=0x1d79 device=0x51c0 subvendor=0x1f3a subdevice=0x2b10"

# Drives the extra scenario lines add (the hook for other back ends): count
# the lines that start a drive of theirs; none yet.
extra_drive_count() { echo 0; }

# The scenario of one run: the example package, the image and N direct drives.
scenario() {
    local n=$1 roots=$1 i
    echo "file package.xml from=$root/simserver/scenarios/example-package.xml"
    echo "file payload/firmware.bin bytes=$bytes"
    [ "$n" -ge 3 ] && roots=$((n - 2))
    for ((i = 0; i < roots; i++)); do
        printf 'drive nvme%d\n  %s\n  serial BENCH%d\nend\n' "$i" "$listed" "$i"
    done
    if [ "$n" -ge 3 ]; then
        printf 'vorl nvme%d\n  ids vendor=0x1d79 device=0x2241\n' "$roots"
        printf '  bay 0 slot=0\n    %s\n    serial BAY0\n  bay 1 slot=1\n    %s\n    serial BAY1\nend\n' "$boot" "$boot"
    fi
    [ -z "$extra" ] || cat "$extra"
}

# Runs the program under GNU time inside the server: wall seconds and peak KiB.
cat > "$work/timed.sh" <<'WRAP'
#!/bin/sh
exec /usr/bin/time -f "%e %M" -o time.txt ./real "$@"
WRAP
chmod +x "$work/timed.sh"

printf '%-7s %-9s %-10s %-14s %-12s %-10s %s\n' drives image wall_s ioctls_per_MiB peak_MiB limit_MiB check
for n in $counts; do
    dir=$work/$n
    mkdir -p "$dir"
    scenario "$n" > "$dir/scenario.scn"
    "$runner" --scenario "$dir/scenario.scn" --work "$dir/run" --binary "$work/timed.sh" \
        --file "real=$program" "${files[@]}" --timeout 1200 -- -u -o result.xml >/dev/null
    read -r wall peak_kib < "$dir/run/pkg/time.txt"
    state=$dir/run/endstate.txt
    drives=$((n + $(extra_drive_count)))
    fw_ioctls=$(grep -cE '^cmd .* opc=0x(10|11|c3) ' "$state" || true)
    equal=$(grep -c '^firmware .* payload=equal commits=1 ' "$state" || true)
    check=ok
    [ "$equal" -eq "$n" ] || check="only $equal of $n drives got the image"
    grep -q '^violations=0$' "$state" || check="violations, see $state"
    peak_mib=$(awk -v k="$peak_kib" 'BEGIN { printf "%.1f", k / 1024 }')
    limit=$((mib + 32))
    awk -v p="$peak_mib" -v l="$limit" 'BEGIN { exit !(p < l) }' || check="$check; peak memory over the limit"
    per_mib=$(awk -v c="$fw_ioctls" -v d="$drives" -v m="$mib" 'BEGIN { printf "%.2f", c / (d * m) }')
    printf '%-7s %-9s %-10s %-14s %-12s %-10s %s\n' "$drives" "${mib}MiB" "$wall" "$per_mib" "$peak_mib" "$limit" "$check"
done
