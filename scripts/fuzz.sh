#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, ASan and UBSan in
# build-fuzz/, replays the kept regression inputs, then fuzzes each target
# for a bounded time, several targets side by side.
#
#   scripts/fuzz.sh                     # every target, 30 s each (what CI runs)
#   FUZZ_SECONDS=600 FUZZ_JOBS=6 scripts/fuzz.sh          # longer runs
#   FUZZ_SECONDS=3600 scripts/fuzz.sh fuzz_trqstring      # one target
#   FUZZ_DIR=$PWD/build-fuzz-long ...                     # another build directory
#   JOBS=N                              # parallel compile jobs (default: every processor)
#
# The corpus of each target grows in build-fuzz/corpus/<target>/ and is kept
# between runs; it starts from fuzz/seeds/<target>/ and, for targets that
# have one, what build-fuzz/fuzzers/<target>_seeds writes; fuzz/dicts/<target>.dict,
# when there, gives libFuzzer the format's tokens, and fuzz/options/<target>.options
# extra libFuzzer flags, one a line. A crash, leak,
# hang or sanitizer report fails the run; the input is left in
# build-fuzz/findings/<target>/ and the log in build-fuzz/logs/<target>.log.
# Fixed findings go to fuzz/regressions/<target>/, replayed on every run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-30}
jobs=${FUZZ_JOBS:-3}
dir=${FUZZ_DIR:-$PWD/build-fuzz}

CC=clang CXX=clang++ cmake -S . -B "$dir" -DNVME_FUZZ=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$dir" --target fuzz_targets -j "${JOBS:-$(nproc)}" >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets <"$dir/fuzzers/targets.txt"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
mkdir -p "$dir/logs"

# Replays the regression inputs, then fuzzes; the log ends with the
# libFuzzer status lines the summary reads.
fuzz_one() {
  local t=$1 bin=$dir/fuzzers/$1
  local corpus=$dir/corpus/$t findings=$dir/findings/$t log=$dir/logs/$t.log
  mkdir -p "$corpus" "$findings"
  : >"$log"
  if [ -d "fuzz/seeds/$t" ]; then cp -n fuzz/seeds/"$t"/* "$corpus"/; fi
  if [ -x "${bin}_seeds" ]; then "${bin}_seeds" "$corpus" >>"$log" 2>&1 || return 1; fi
  local flags=(-timeout=10 -rss_limit_mb=2048)
  if [ -f "fuzz/options/$t.options" ]; then mapfile -t -O 2 flags < <(grep -v '^#' "fuzz/options/$t.options"); fi
  if [ -f "fuzz/dicts/$t.dict" ]; then flags+=(-dict="$PWD/fuzz/dicts/$t.dict"); fi
  if [ -d "fuzz/regressions/$t" ] && [ -n "$(ls -A "fuzz/regressions/$t")" ]; then
    "$bin" -runs=1 "${flags[@]}" "$PWD"/fuzz/regressions/"$t"/* >>"$log" 2>&1 || return 1
  fi
  "$bin" -max_total_time="$seconds" -print_final_stats=1 "${flags[@]}" \
    -artifact_prefix="$findings/" "$corpus" >>"$log" 2>&1
}

pids=()
for t in "${targets[@]}"; do
  [ -x "$dir/fuzzers/$t" ] || { echo "no fuzz target $t" >&2; exit 2; }
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_one "$t" &
  pids+=($!)
done

failed=0
passed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then status=ok; passed=$((passed + 1)); else status=FAILED; failed=$((failed + 1)); fi
  log=$dir/logs/$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(sed -n 's/^#[0-9].*\(cov: [0-9]* ft: [0-9]*\).*/\1/p' "$log" | tail -1)
  printf '%-28s %-6s execs: %-10s %s\n' "$t" "$status" "${runs:-?}" "${cov:-?}"
  if [ "$status" = FAILED ]; then
    sed -n '/ERROR\|runtime error\|SUMMARY\|Test unit written/s/^/    /p' "$log" | head -5
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
