#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: once in a plain
# build (build/) and once under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/), which stops on the first error.
#   JOBS=N   parallel compile jobs and tests (default: every processor)
set -euo pipefail
cd "$(dirname "$0")/.."
export JOBS=${JOBS:-$(nproc)}
scripts/install-deps.sh

scripts/build.sh build
(cd build && ctest --output-on-failure -j "$JOBS")

scripts/build.sh build-asan -DNVME_SANITIZE=ON
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:verify_asan_link_order=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
(cd build-asan && ctest --output-on-failure -j "$JOBS")

# Every fuzz target for a short bounded time (clang build in build-fuzz/).
FUZZ_SECONDS=${FUZZ_SECONDS:-30} scripts/fuzz.sh
