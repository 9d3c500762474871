#!/usr/bin/env bash
# Benchmark of the update run against the simulated server: flashes simulated
# drives reached directly and RAID drives behind the stand-in storelib with a
# 16 MiB image and reports, per run, the program's wall time, the firmware
# commands it sent per MiB flashed (ioctls for the direct drives, storelib
# blocks for the RAID drives) and its peak memory (maximum resident set), and
# checks that every drive received the image whole and activated it.
#
#   bench/update_bench.sh [--build DIR] [--drives "1 8 0+1 0+8 8+8"] [--mib 16]
#                         [--extra-scenario FILE] [--file DEST=SOURCE]...
#
# Each run is D (D direct drives) or D+R (D direct and R RAID drives). The
# direct drives are listed root-port drives; from 3 on, two of them sit behind
# a VORL controller. The RAID drives are listed NVMe drives split over two
# ZELTO controllers of the stand-in main library (patrol read running on the
# first). Other drive families join through the hook: --extra-scenario
# appends scenario lines to every run and --file puts more files into the
# package; extra_drive_count below counts the drives they add.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build
runs="1 8 0+1 0+8 8+8"
mib=16
extra=""
files=()
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --drives) runs=$2; shift 2 ;;
        --mib) mib=$2; shift 2 ;;
        --extra-scenario) extra=$2; shift 2 ;;
        --file) files+=(--file "$2"); shift 2 ;;
        *) echo "usage: $0 [--build DIR] [--drives \"1 8 0+1 0+8 8+8\"] [--mib N] [--extra-scenario FILE] [--file DEST=SOURCE]..." >&2
           exit 2 ;;
    esac
done

runner=$build/simserver/simserver
program=$build/nvmepcissd
fake=$root/$build/fake_storelib
[ -x "$runner" ] && [ -x "$program" ] || { echo "build first: scripts/build.sh $build" >&2; exit 2; }
work=$root/$build/bench-update
rm -rf "$work"
mkdir -p "$work"
bytes=$((mib * 1024 * 1024))
listed="ids vendor=0x1d79 device=0x0a54 subvendor=0x1f3a subdevice=0x2b01"
boot="ids vendor=0x1d79 device=0x51c0 subvendor=0x1f3a subdevice=0x2b10"

# Drives the --extra-scenario lines add (the hook for other back ends); none yet.
extra_drive_count() { echo 0; }

# The server of one run: the example package, the image, N direct drives and,
# when the run has RAID drives, the stand-in storelib's scenario.
scenario() {
    local n=$1 raid=$2 roots=$1 i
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
    if [ "$raid" -gt 0 ]; then
        echo "file storelib-scenario.txt from=$dir/storelib-scenario.txt"
        echo "tool rpm exit=0"
    fi
    [ -z "$extra" ] || cat "$extra"
}

# The stand-in storelib's scenario: N listed NVMe drives over two controllers;
# the call log keeps only the start of each buffer.
storelib_scenario() {
    local n=$1 i
    echo "log-input max=16"
    echo "controller 0 patrol=running patrol-mode=1"
    for ((i = 0; i < (n + 1) / 2; i++)); do
        echo "drive $((i + 1)) vendor=0x1d79 device=0x0a54 subvendor=0x1f3a subdevice=0x2b01 serial=\"RAID$i\""
    done
    [ "$n" -ge 2 ] && echo "controller 1"
    for ((i = (n + 1) / 2; i < n; i++)); do
        echo "drive $((i + 1)) vendor=0x1d79 device=0x0a54 subvendor=0x1f3a subdevice=0x2b01 serial=\"RAID$i\""
    done
}

# Runs the program under GNU time inside the server: wall seconds and peak KiB.
cat > "$work/timed.sh" <<'WRAP'
#!/bin/sh
exec /usr/bin/time -f "%e %M" -o time.txt ./real "$@"
WRAP
chmod +x "$work/timed.sh"

# Per MiB flashed: commands / (drives * MiB), "-" without drives.
per_mib() { awk -v c="$1" -v d="$2" -v m="$mib" 'BEGIN { if (d == 0) print "-"; else printf "%.2f", c / (d * m) }'; }

printf '%-7s %-7s %-7s %-8s %-14s %-14s %-9s %-9s %s\n' \
    direct raid image wall_s ioctls_per_MiB blocks_per_MiB peak_MiB limit_MiB check
for run in $runs; do
    n=${run%%+*}
    raid=0
    [ "$run" = "$n" ] || raid=${run#*+}
    dir=$work/$n+$raid
    mkdir -p "$dir"
    raidfiles=()
    if [ "$raid" -gt 0 ]; then
        [ -f "$fake/libstorelib.so" ] || { echo "no stand-in storelib in $fake" >&2; exit 2; }
        storelib_scenario "$raid" > "$dir/storelib-scenario.txt"
        raidfiles=(--file "libstorelib.so=$fake/libstorelib.so" --file "doRPM.sh=$fake/doRPM.sh")
    fi
    scenario "$n" "$raid" > "$dir/scenario.scn"
    "$runner" --scenario "$dir/scenario.scn" --work "$dir/run" --binary "$work/timed.sh" \
        --file "real=$program" "${raidfiles[@]}" "${files[@]}" --timeout 1200 -- -u -o result.xml >/dev/null
    pkg=$dir/run/pkg
    read -r wall peak_kib < "$pkg/time.txt"
    state=$dir/run/endstate.txt
    direct=$((n + $(extra_drive_count)))
    fw_ioctls=$(grep -cE '^cmd .* opc=0x(10|11|c3) ' "$state" || true)
    equal=$(grep -c '^firmware .* payload=equal commits=1 ' "$state" || true)
    check=ok
    [ "$equal" -eq "$direct" ] || check="only $equal of $direct direct drives got the image"
    grep -q '^violations=0$' "$state" || check="violations, see $state"
    # RAID drives: the firmware blocks (SCSI passthrough, type 6 command 0),
    # the activated images and their bytes.
    blocks=0
    if [ "$raid" -gt 0 ]; then
        blocks=$(grep -c '^storelib block=0600' "$pkg/storelib-calls.log" || true)
        whole=0
        for image in "$pkg"/storelib-image-*.bin; do
            [ -f "$image" ] && cmp -s "$image" "$pkg/payload/firmware.bin" && whole=$((whole + 1))
        done
        activated=$(grep -c " image-bytes=$bytes .* activated=yes activations=1$" "$pkg/storelib-state.txt" || true)
        [ "$whole" -eq "$raid" ] && [ "$activated" -eq "$raid" ] ||
            check="$check; $whole of $raid RAID drives got the image, $activated activated"
        grep -q ' bad=' "$pkg/storelib-calls.log" && check="$check; malformed blocks, see $pkg/storelib-calls.log"
    fi
    succeeded=$(grep -o 'result = "true"' "$pkg/result.xml" | wc -l)
    [ "$succeeded" -eq $((direct + raid)) ] || check="$check; $succeeded successes in result.xml"
    peak_mib=$(awk -v k="$peak_kib" 'BEGIN { printf "%.1f", k / 1024 }')
    limit=$((mib + 32))
    awk -v p="$peak_mib" -v l="$limit" 'BEGIN { exit !(p < l) }' || check="$check; peak memory over the limit"
    printf '%-7s %-7s %-7s %-8s %-14s %-14s %-9s %-9s %s\n' "$direct" "$raid" "${mib}MiB" "$wall" \
        "$(per_mib "$fw_ioctls" "$direct")" "$(per_mib "$blocks" "$raid")" "$peak_mib" "$limit" "$check"
done
