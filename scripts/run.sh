#!/usr/bin/env bash
# Installs what is needed, builds, and runs an inventory ("-i") of the example
# simulated server (simserver/scenarios/example.scn), then prints the document.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
build/simserver/simserver --scenario simserver/scenarios/example.scn --work build/example-run -- -i
cat build/example-run/stdout.txt
echo
