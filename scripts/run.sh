#!/usr/bin/env bash
# Installs what is needed, builds the program, the simulated server and the
# stand-in storelib libraries, and runs the main job. On a machine without
# NVMe drives (the usual case here) that is an inventory ("-i") and then an
# update ("-u") of the example simulated server (simserver/scenarios/example.scn),
# printing under a heading each: the inventory document, the update document,
# what each drive received (the NVMe drives' end state, then the stand-in
# storelib's) and what the management controller keeps in QRN022 after the
# rollback step (its copy command and the files). On a machine that has NVMe
# controllers it only takes an inventory of them: an update of real drives is
# for an operator to start by hand from a real package.
#   JOBS=N   parallel compile jobs (default: every processor)
set -euo pipefail
cd "$(dirname "$0")/.."

step=
# A step that fails ends the script with the step's name and the cause.
failed() {
  echo "run.sh: $step failed: $*" >&2
  exit 1
}
heading() { printf '\n== %s ==\n' "$1"; }

step="installing the packages (scripts/install-deps.sh)"
scripts/install-deps.sh || failed "exit status $?"
step="building (scripts/build.sh build)"
TARGETS="nvmepcissd simserver fake_storelibs" scripts/build.sh build >/dev/null || failed "exit status $?"

if compgen -G '/dev/nvme[0-9]*' > /dev/null; then
  heading "Inventory document of this machine's NVMe controllers (nvmepcissd -i)"
  pkg=build/host-pkg
  rm -rf "$pkg" && mkdir -p "$pkg/payload"
  cp build/nvmepcissd "$pkg/"
  cp simserver/scenarios/example-package.xml "$pkg/package.xml"
  step="the inventory"
  (cd "$pkg" && ./nvmepcissd -i) || failed "nvmepcissd ended with exit status $?"
  echo
  exit 0
fi

# The runner gives the program a private /tmp, so its work directories must
# lie elsewhere: under a checkout in /tmp, a directory in /var/tmp that goes
# when the script ends; otherwise build/, kept for a look afterwards.
work=build
case "$(pwd -P)/" in
  /tmp/*)
    work=$(mktemp -d /var/tmp/nvmepcissd-example.XXXXXX)
    trap 'rm -rf "$work"' EXIT
    ;;
esac

# simulate NAME DIR ARGS...: one run of the program in the example server.
simulate() {
  local name=$1 dir=$2 status=0
  shift 2
  step="the $name run (simserver ... -- $*)"
  build/simserver/simserver --scenario simserver/scenarios/example.scn --work "$dir" \
    --file libstorelib.so=build/fake_storelib/libstorelib.so -- "$@" || status=$?
  [ "$status" -eq 0 ] || failed "the simulated server could not run the program (exit status $status, its message above)"
  local code
  code=$(cat "$dir/exit-code")
  if [ "$code" != 0 ]; then
    cat "$dir/stderr.txt" >&2
    failed "nvmepcissd ended with exit code $code (its standard error above)"
  fi
  [ -s "$dir/stdout.txt" ] || failed "nvmepcissd wrote no document"
}

simulate inventory "$work/example-run" -i
heading "Inventory document (nvmepcissd -i)"
cat "$work/example-run/stdout.txt"
echo

simulate update "$work/example-update" -u
heading "Update document (nvmepcissd -u)"
cat "$work/example-update/stdout.txt"
echo

heading "What each drive received"
echo "-- drives reached directly (simulated NVMe controllers and the VORL controller's bays):"
grep -E '^(device|firmware) ' "$work/example-update/endstate.txt" || echo "(no drive)"
echo "-- RAID drives (stand-in storelib, ZELTO controller 0):"
cat "$work/example-update/pkg/storelib-state.txt" 2>/dev/null || echo "(no RAID controller)"

heading "What the management controller keeps in QRN022 (the rollback step)"
grep -E '^store (copy|file QRN022) ' "$work/example-update/endstate.txt" || echo "(nothing)"
[ "$work" != build ] || printf '\nEverything the runs wrote: build/example-run/ and build/example-update/ (simserver/README.md).\n'
