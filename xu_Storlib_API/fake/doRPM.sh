#!/bin/sh
# Test stand-in for the package's storelib utilities installer. It records
# that it ran and "installs" the utilities package by leaving rpm_rc, unless
# the scenario says the package is installed already.
echo "doRPM.sh" >> rpm-calls.log
if grep -qs '^[[:space:]]*utils-rpm[[:space:]][[:space:]]*installed' storelib-scenario.txt; then
    exit 0
fi
: > rpm_rc
exit 0
