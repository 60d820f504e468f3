#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a fixed number of seconds each.
# usage: run-fuzzers.sh BUILD_DIR SECONDS
# A crash, a sanitizer report, an input slower than 10 s or a target that
# does not stop on time fails the run (both limits scaled by
# TARVEX_TEST_TIME_SCALE, scripts/test-time.sh); the input that did it is kept in
# BUILD_DIR/fuzz-artifacts.
# Each target starts from its seeds in tests/fuzz-corpus/TARGET (every file
# there runs first, so an input that once crashed a target, kept there, is
# tried again on every run) and from what its earlier runs in this build
# found (BUILD_DIR/fuzz-corpus/TARGET, where new inputs are written).
set -euo pipefail
build=${1:?build dir}
seconds=${2:-5}
. "$(dirname "$0")/test-time.sh"
seeds="$(cd "$(dirname "$0")/.." && pwd)/tests/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
status=0
count=0
while IFS= read -r target; do
  name=$(basename "$target")
  count=$((count + 1))
  corpus=("$build/fuzz-corpus/$name")
  mkdir -p "${corpus[0]}"
  if [ -d "$seeds/$name" ]; then
    corpus+=("$seeds/$name")
  else
    echo "fuzz: $name has no seeds in $seeds/$name"
    status=1
  fi
  echo "fuzz: $name for ${seconds}s"
  if ! timeout --kill-after=10 $((seconds + $(test_seconds 60))) "$target" -max_total_time="$seconds" -seed=1 -timeout="$(test_seconds 10)" \
      -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
      "${corpus[@]}" >"$artifacts/$name.log" 2>&1; then
    echo "fuzz: $name FAILED (log: $artifacts/$name.log)"
    tail -40 "$artifacts/$name.log"
    status=1
  else
    grep -E '^stat::number_of_executed_units' "$artifacts/$name.log" || true
  fi
done < <(find "$build/tests" -type f -name '*_fuzz' -perm -u+x | sort)
if [ "$count" -eq 0 ]; then
  echo "fuzz: no fuzz targets under $build/tests"
  exit 1
fi
exit $status
