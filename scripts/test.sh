#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test, in three stages, each
# under a heading: a plain build (build/) and its tests; a build under
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), which stops
# on the first error, and its tests; every fuzz target for a short bounded
# time (clang build in build-fuzz/, scripts/fuzz.sh). Every stage runs; the
# script ends with one line per stage (passed or failed, and how long it
# took) and fails when any stage failed.
#
# The build's progress goes to DIR/build.log; only what the compiler and
# make say besides it is shown (the errors when a step fails). Of ctest's
# output only the tests that did not pass are shown, each with its own
# output whole, and ctest's summary; DIR/Testing/Temporary/LastTest.log
# holds everything.
#   JOBS=N          parallel compile jobs and tests (default: every processor)
#   FUZZ_SECONDS=N  how long each fuzz target runs (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
export JOBS=${JOBS:-$(nproc)}
scripts/install-deps.sh

scratch=$(mktemp)
trap 'rm -f "$scratch"' EXIT

heading() { printf '\n== %s ==\n' "$1"; }

summary=()
failures=0
# finish TITLE START OUTCOME: the stage's line of the summary.
finish() {
  local took=$((SECONDS - $2))
  summary+=("$(printf '%-27s %-40s %dm%02ds' "$1:" "$3" $((took / 60)) $((took % 60)))")
  case "$3" in passed*) ;; *) failures=$((failures + 1)) ;; esac
}

# outcome STATUS FAILED TOTAL WHAT COMMAND: the summary's words for a run of
# COMMAND that ended with STATUS and counted FAILED of TOTAL WHAT (both empty
# when it printed no count).
outcome() {
  if [ "$1" -eq 0 ] && [ -n "$3" ]; then
    echo "passed: $3 $4"
  elif [ -n "$3" ]; then
    echo "FAILED: $2 of $3 $4"
  else
    echo "FAILED: $5 ended with status $1"
  fi
}

# The log without make's progress lines ("[ 42%] Building CXX object ...").
withoutProgress() { grep -vE '^\[ *[0-9]+%\] ' "$1" || true; }

# ctest's output without its start lines and the result lines of passed
# tests; the result line of any other test loses its padding, and the
# test's output, which follows it, stays whole.
condenseCtest() {
  awk '
    /^ +Start +[0-9]+: / { next }
    /^Test project / { next }
    /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
      if ($0 ~ / +Passed +[0-9.]+ sec$/) next
      line = $0
      sub(/^ *[0-9]+\/[0-9]+ +Test +#/, "Test #", line)
      # The padding is the last run of dots, right before the result.
      if (match(line, / \.+ *(\*\*\*[^*]*|Not Run|Skipped) +[0-9.]+ sec$/)) {
        tail = substr(line, RSTART)
        sub(/^ \.+ */, "", tail)
        line = substr(line, 1, RSTART - 1) "  " tail
      }
      print line
      fflush()
      next
    }
    { print; fflush() }'
}

# buildAndTest TITLE DIR [cmake options...]
buildAndTest() {
  local title=$1 dir=$2 start=$SECONDS
  shift 2
  heading "$title ($dir/)"
  mkdir -p "$dir"
  local log=$dir/build.log
  if ! scripts/build.sh "$dir" "$@" >"$log" 2>&1; then
    withoutProgress "$log"
    echo "test.sh: building $dir failed (the whole log: $log)"
    finish "$title" "$start" "FAILED: the build"
    return
  fi
  withoutProgress "$log"
  echo "built (log: $log)"
  local status=0
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" 2>&1) | condenseCtest | tee "$scratch" || status=$?
  # "100% tests passed, 0 tests failed out of 1315"
  local failed total
  read -r failed total < <(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' "$scratch") || true
  finish "$title" "$start" "$(outcome "$status" "$failed" "$total" tests ctest)"
}

buildAndTest "Plain build and tests" build

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:verify_asan_link_order=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
buildAndTest "Sanitizer build and tests" build-asan -DNVME_SANITIZE=ON

# Every fuzz target for a short bounded time; fuzz.sh shows only what the
# compiler says of its build, then one line per target and its count.
seconds=${FUZZ_SECONDS:-30}
heading "Fuzz targets (build-fuzz/, $seconds s each)"
start=$SECONDS
status=0
FUZZ_SECONDS=$seconds scripts/fuzz.sh | tee "$scratch" || status=$?
# "fuzz: 11 passed, 0 failed"
passed= failed= total=
read -r passed failed < <(sed -n 's/^fuzz: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' "$scratch") || true
[ -z "$passed" ] || total=$((passed + failed))
finish "Fuzz targets" "$start" "$(outcome "$status" "$failed" "$total" targets scripts/fuzz.sh)"

heading "Summary"
printf '%s\n' "${summary[@]}"
[ "$failures" -eq 0 ]
