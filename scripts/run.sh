#!/usr/bin/env bash
# Installs what is needed, builds, puts a package directory together under
# build/pkg (the program, a sample package.xml, payload/ with one dummy
# image) and runs an inventory there, printing the inventory document.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build

pkg=build/pkg
rm -rf "$pkg"
mkdir -p "$pkg/payload"
cp build/nvmepcissd "$pkg/"
cp scripts/sample/package.xml "$pkg/"
head -c 65536 /dev/zero > "$pkg/payload/firmware.bin"

cd "$pkg"
./nvmepcissd -i
