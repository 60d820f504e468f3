#!/usr/bin/env bash
# Runs the tests that start a JVM (ctest label "jvm") with the JVM checking
# every JNI call the driver makes (-Xcheck:jni). The JVM reports a misuse on
# the process's output and, for a warning, carries on; so besides a failed
# test, any such report in the output of a passed test fails the run.
#   run-jnicheck.sh BUILD_DIR [JOBS]
# The option travels in JAVA_TOOL_OPTIONS, which every JVM reads when it is
# created: the test fixtures set QRX_JVM_OPTS themselves, test by test.
set -euo pipefail
build=${1:?build directory}
jobs=${2:-$(nproc)}
cd "$build"
export JAVA_TOOL_OPTIONS="${JAVA_TOOL_OPTIONS:+$JAVA_TOOL_OPTIONS }-Xcheck:jni"
log=Testing/Temporary/LastTest.log
status=0
# The whole output of every test is kept in the log, so a report printed by
# a passing test is found too.
ctest -L '^jvm$' -j "$jobs" --timeout 600 --output-on-failure \
      --test-output-size-passed 100000000 --test-output-size-failed 100000000 || status=$?
pattern='WARNING in native method|FATAL ERROR in native method|JNI local refs: [0-9]+, exceeds capacity'
if grep -Eq "$pattern" "$log"; then
  echo "run-jnicheck: the JVM reported JNI misuse:" >&2
  grep -En "$pattern|^[0-9]+/[0-9]+ Test: " "$log" | grep -EB1 "$pattern" | head -100 >&2
  status=1
fi
exit "$status"
