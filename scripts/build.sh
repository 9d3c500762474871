#!/usr/bin/env bash
# Configures and builds one build directory: build.sh [dir] [cmake options...]
#   JOBS=N      parallel compile jobs (default: every processor)
#   TARGETS="a b"  build only these targets (default: everything)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$dir" "$@" >/dev/null
if [ -n "${TARGETS:-}" ]; then
  read -r -a targets <<<"$TARGETS"
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
else
  cmake --build "$dir" -j "$jobs"
fi
