#!/usr/bin/env bash
# Installs what is needed, builds, and runs an inventory ("-i") and then an
# update ("-u") of the example simulated server (simserver/scenarios/example.scn),
# printing each document and, after the update, what the drives received
# (the NVMe drives' end state, then the stand-in storelib's).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
storelib=(--file libstorelib.so=build/fake_storelib/libstorelib.so)
build/simserver/simserver --scenario simserver/scenarios/example.scn --work build/example-run "${storelib[@]}" -- -i
cat build/example-run/stdout.txt
echo
build/simserver/simserver --scenario simserver/scenarios/example.scn --work build/example-update "${storelib[@]}" -- -u
cat build/example-update/stdout.txt
echo
grep -E '^(device|firmware) ' build/example-update/endstate.txt
cat build/example-update/pkg/storelib-state.txt
