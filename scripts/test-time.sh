#!/usr/bin/env bash
# The time a test grants a step, scaled: a limit in a test catches a hang,
# never a slow machine. TARVEX_TEST_TIME_SCALE (a number, default 1) multiplies
# every limit, as it does for the C++ and Python tests
# (tests/fixtures/time_budget.h, time_budget.py) and the CTest limits.
#   . scripts/test-time.sh; timeout "$(test_seconds 120)" CMD
#   scripts/test-time.sh 600        prints the scaled number
test_seconds() {
  awk -v base="$1" -v scale="${TARVEX_TEST_TIME_SCALE:-1}" 'BEGIN {
    if (scale !~ /^[0-9]+(\.[0-9]*)?$/ || scale + 0 < 1) scale = 1
    if (scale + 0 > 1000) scale = 1000
    v = base * scale
    printf "%d\n", (v == int(v)) ? v : int(v) + 1
  }'
}
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  test_seconds "${1:?seconds}"
fi
