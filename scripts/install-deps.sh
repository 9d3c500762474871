#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the simulated
# server need. Quick when everything is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libxml2-dev libssl-dev
  libgtest-dev libgmock-dev
  libglib2.0-dev umockdev libumockdev-dev libnvme-dev
  libfaketime util-linux mount
  clang libclang-rt-14-dev
  ipmitool nvme-cli dosfstools mtools fusefat
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
