#!/usr/bin/env bash
# Runs the tests that start a JVM (ctest label "jvm") with the JVM checking
# every JNI call the driver makes (-Xcheck:jni). The JVM reports a misuse on
# the process's output and, for a warning, carries on; so besides a failed
# test, any such report in the output of a passed test fails the run.
#   run-jnicheck.sh BUILD_DIR [JOBS]
# The test fixtures set QRX_JVM_OPTS test by test and add what
# TARVEX_TEST_JVM_OPTS holds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build directory}
jobs=${2:-$(nproc)}
cd "$build"
export TARVEX_TEST_JVM_OPTS="${TARVEX_TEST_JVM_OPTS:+$TARVEX_TEST_JVM_OPTS }-Xcheck:jni"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
# -V keeps the whole output of every test, so a report printed by a passing
# test is found too; the console gets the outcome.
ctest -V -L '^jvm$' -j "$jobs" --timeout "$("$here/test-time.sh" 1800)" > "$out" 2>&1 || status=$?
grep -E '^ *[0-9]+/[0-9]+ Test +#.*\*\*\*|tests passed|tests failed|^Total Test time' "$out" || true
if [ "$status" -ne 0 ]; then
  # The last 400 lines of every failed test (ctest -V numbers each of its
  # lines with the test's number), then ctest's list of them.
  for n in $(sed -n 's/^ *[0-9]*\/[0-9]* Test *#\([0-9]*\):.*\*\*\*.*/\1/p' "$out"); do
    echo "== output of test #$n"
    grep -a "^$n: " "$out" | cut -d' ' -f2- | tail -n 400
  done
  sed -n '/The following tests FAILED/,$p' "$out"
fi
pattern='WARNING in native method|FATAL ERROR in native method|JNI local refs: [0-9]+, exceeds capacity'
if grep -aEq "$pattern" "$out"; then
  echo "run-jnicheck: the JVM reported JNI misuse:" >&2
  # ctest -V starts every line of a test's output with "<number>: ", and
  # several tests share a process: each report is named by its CTest test
  # and the test that was running (or had run last) in that process, with
  # eight lines of what followed; at most 200 lines in all.
  awk -v pat="$pattern" -v max=200 '
    match($0, /^ *Start +[0-9]+: /) {
      n = $0; sub(/^ *Start +/, "", n); sub(/:.*/, "", n)
      t = $0; sub(/^ *Start +[0-9]+: /, "", t); name[n] = t
      next
    }
    !match($0, /^[0-9]+: /) { next }
    {
      n = substr($0, 1, RLENGTH - 2); text = substr($0, RLENGTH + 1)
      if (text ~ /^\[ RUN      \] /) { current[n] = substr(text, 14); running[n] = 1 }
      else if (text ~ /^\[ +(OK|FAILED) +\] /) running[n] = 0
      if (printed >= max) next
      if (text ~ pat) {
        where = current[n] == "" ? "" : (running[n] ? " in " : " after ") current[n]
        print "== " name[n] where; printed++
        follow[n] = 9
      }
      if (follow[n] > 0) { print "   " text; printed++; follow[n]-- }
    }' "$out" >&2
  status=1
fi
exit "$status"
