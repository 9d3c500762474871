#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job. On a machine without
# NVMe drives (the usual case here) that is an inventory ("-i") and then an
# update ("-u") of the example simulated server (simserver/scenarios/example.scn),
# printing each document and, after the update, what the drives received
# (the NVMe drives' end state, then the stand-in storelib's) and what the
# rollback step handed to the management controller (the copy command and the
# files it left in QRN022). On a machine that
# has NVMe controllers it only takes an inventory of them: an update of real
# drives is for an operator to start by hand from a real package.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build

if compgen -G '/dev/nvme[0-9]*' > /dev/null; then
  echo "NVMe controllers found on this machine: inventory only."
  pkg=build/host-pkg
  rm -rf "$pkg" && mkdir -p "$pkg/payload"
  cp build/nvmepcissd "$pkg/"
  cp simserver/scenarios/example-package.xml "$pkg/package.xml"
  (cd "$pkg" && ./nvmepcissd -i)
  echo
  exit 0
fi

# The runner gives the program a private /tmp, so its work directories must
# lie elsewhere.
work=build
case "$(pwd -P)/" in /tmp/*) work=$(mktemp -d /var/tmp/nvmepcissd-example.XXXXXX) ;; esac

storelib=(--file libstorelib.so=build/fake_storelib/libstorelib.so)
build/simserver/simserver --scenario simserver/scenarios/example.scn --work "$work/example-run" "${storelib[@]}" -- -i
cat "$work/example-run/stdout.txt"
echo
build/simserver/simserver --scenario simserver/scenarios/example.scn --work "$work/example-update" "${storelib[@]}" -- -u
cat "$work/example-update/stdout.txt"
echo
grep -E '^(device|firmware) ' "$work/example-update/endstate.txt"
cat "$work/example-update/pkg/storelib-state.txt"
grep -E '^store (copy|file QRN022) ' "$work/example-update/endstate.txt"
