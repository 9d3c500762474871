#!/usr/bin/env bash
# Benchmark of the staging of a package into the management controller's
# store through its drop box, in the simulated server: stages package.xml and
# one payload file of each size with the older method as the update run does
# (a server older than GenTal: a drop box of at most 0x1D00000 bytes, so a
# larger payload goes in several passes, each handed over with the copy
# command; QRN022 read for the rotation before, the copies verified after,
# then the descriptions in a pass of their own) and with the newer one (a drop box large enough for one pass,
# the control file's SHA-256 checked by the controller). Reports per run the
# passes (drop-box fillings), the staging's wall and processor time and the
# staging program's own peak memory (maximum resident set), checks that the
# payload arrived whole, and per method whether peak memory grows with the
# payload (it should not: files are streamed).
#
#   bench/staging_bench.sh [--build DIR] [--mib "16 64"] [--methods "older newer"]
#
# The program's clock is the real one: the wall time includes its fixed
# pauses for the drop box's disk (5 s before the search, 10 s after the
# attach, each pass).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build
sizes="16 64"
methods="older newer"
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --mib) sizes=$2; shift 2 ;;
        --methods) methods=$2; shift 2 ;;
        *) echo "usage: $0 [--build DIR] [--mib \"16 64\"] [--methods \"older newer\"]" >&2
           exit 2 ;;
    esac
done

runner=$build/simserver/simserver
probe=$build/xu_PIVR/staging_probe
[ -x "$runner" ] && [ -x "$probe" ] || scripts/build.sh "$build" >/dev/null
work=$root/$build/bench-staging
rm -rf "$work"
mkdir -p "$work"

# The server of one run: a controller with QRN022 large enough for the
# payload, a host that can use the drop box (USB storage loaded), the
# example package and the payload.
scenario() {
    local method=$1 bytes=$2
    echo "bmc ipmi0"
    if [ "$method" = older ]; then
        # QRN022 holds an earlier package of the component: the run rotates
        # and copies the payload once.
        echo "store generation=0x0"
        echo "store-image QRN022 size=$((bytes + 32 * 1024 * 1024))"
        for folder in current previous; do
            echo "store-file QRN022 /100001/$folder/package.xml text=\"<SoftwareComponent vendorVersion=\\\"2.0.0\\\"/>\""
            echo "store-file QRN022 /100001/$folder/fw.bin bytes=1024"
        done
    else
        echo "store"
    fi
    cat <<'EOF'
store-slot static 0 name=QRN001
store-slot static 2 name=QRN022
tool lsmod stdout="Module Size Used by\nusb_storage 1 0\nsg 1 0\nipmi_si 1 0\nipmi_devintf 1 0\nipmi_msghandler 1 2 ipmi_devintf,ipmi_si\n"
file 98-secupdusb.rules text="# usb\n"
file 00-secupd-zorv.rules text="# zorv\n"
EOF
    echo "file package.xml from=$root/simserver/scenarios/example-package.xml"
    echo "file payload/fw.bin bytes=$bytes"
}

# Whether the payload arrived whole: older, in QRN022 with its MD5; newer, in
# the drop box after the controller's check of the control file passed.
arrived() {
    local method=$1 dir=$2 state=$2/endstate.txt payload=$2/pkg/payload/fw.bin
    local bytes
    bytes=$(stat -c %s "$payload")
    if [ "$method" = older ]; then
        grep -qx "store file QRN022 100001/current/fw.bin size=$bytes md5=$(md5sum < "$payload" | cut -d' ' -f1)" "$state"
    else
        grep -qx "store poll hash check -> 0x00" "$state" &&
            MTOOLS_SKIP_CHECK=1 mcopy -n -i "$dir/usb/SECUPD.img" ::payload/fw.bin "$dir/staged.bin" 2>/dev/null && cmp -s "$payload" "$dir/staged.bin"
    fi
}

printf '%-7s %-8s %-7s %-8s %-7s %-9s %s\n' method payload passes wall_s cpu_s peak_MiB check
for method in $methods; do
    peaks=()
    for mib in $sizes; do
        dir=$work/$method-$mib
        mkdir -p "$dir"
        scenario "$method" $((mib * 1024 * 1024)) > "$dir/scenario.scn"
        "$runner" --scenario "$dir/scenario.scn" --work "$dir/run" --binary "$probe" --timeout 1200 \
            -- "$method" payload/fw.bin > /dev/null
        read -r wall cpu peak_kib < <(sed -n 's/^staging: seconds=\([^ ]*\) cpu=\([^ ]*\) peak_kib=\(.*\)$/\1 \2 \3/p' \
            "$dir/run/stderr.txt")
        passes=$(grep -c '^store-disk attach dynamic ' "$dir/run/endstate.txt" || true)
        faults=()
        grep -qx 'staged: ok=1 error=0' "$dir/run/stdout.txt" || faults+=("not staged: $(head -1 "$dir/run/stdout.txt")")
        arrived "$method" "$dir/run" || faults+=("the payload did not arrive whole")
        grep -q '^store violations=0$' "$dir/run/endstate.txt" || faults+=("violations, see $dir/run/endstate.txt")
        check=ok
        [ ${#faults[@]} -eq 0 ] || check=$(IFS=';'; echo "${faults[*]}")
        rm -f "$dir/run/staged.bin"
        peak_mib=$(awk -v k="$peak_kib" 'BEGIN { printf "%.1f", k / 1024 }')
        peaks+=("$peak_mib")
        printf '%-7s %-8s %-7s %-8s %-7s %-9s %s\n' "$method" "${mib}MiB" "$passes" "$wall" "$cpu" "$peak_mib" "$check"
    done
    # Streamed: the largest payload's peak within 2 MiB of the smallest's.
    growth=$(awk -v a="${peaks[0]}" -v b="${peaks[${#peaks[@]} - 1]}" 'BEGIN { printf "%.1f", b - a }')
    verdict="streamed"
    awk -v g="$growth" 'BEGIN { exit !(g < 2) }' || verdict="grows with the payload"
    echo "$method: peak memory from the smallest to the largest payload $growth MiB: $verdict"
done
