#!/usr/bin/env bash
# Profiles one benchmark case of the ODBC side with perf (Debian's linux-perf,
# not installed by the project's scripts) and prints where the driver's time
# goes per ODBC call. Run bench/run.sh once first: it builds the program and
# the database. Whole call chains need frame pointers: configure the build
# with -DCMAKE_CXX_FLAGS=-fno-omit-frame-pointer. BENCH_LIB=tarvex profiles
# the 8-bit library instead of tarvexu.
#
#   bench/profile.sh [BUILD_DIR] CASE   CASE: fetch_block fetch_typed fetch_native fetch_rows fetch_wide insert small
#                                             connect_later stmts_1000 stmts_8000
set -euo pipefail
if [ $# -ge 2 ]; then build=$1; shift; else build=build; fi
case=${1:?case: fetch_block, fetch_typed, fetch_native, fetch_rows, fetch_wide, insert, small, connect_later, stmts_1000 or stmts_8000}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) bdir=$build ;; *) bdir=$root/$build ;; esac
# The database run.sh made; BENCH_DB may name one made by another build.
db=${BENCH_DB:-$bdir/bench/work/db}
[ -d "$db" ] || { echo "no database at $db: run bench/run.sh $build first" >&2; exit 1; }
command -v perf >/dev/null || { echo "perf is not installed (apt-get install linux-perf)" >&2; exit 1; }
libname=${BENCH_LIB:-tarvexu}
cmake --build "$bdir" --target odbc_bench "$libname" tv_db2jcc >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/scripts/odbc-sandbox.sh"
odbc_sandbox "$work" "$bdir/src/exports/lib$libname.so" tarvex_bench "databaseName=$db" "$bdir/lib/zqlibs" \
  "${BENCH_JVM_OPTS:--Xrs} -XX:+PreserveFramePointer"
unset QRX_DEBUGFILE
data="$bdir/bench/results/perf-$case.data"
mkdir -p "$bdir/bench/results"
iters=3
[ "$case" = connect_later ] && iters=20
BENCH_CALIB=0 perf record -q -o "$data" -F 1999 -g "$bdir/bench/odbc_bench" run tarvex_bench 1 "$iters" "$case" | cut -c1-200
perf script -i "$data" -F comm,ip,sym 2>/dev/null > "$data.txt"
case "$case" in
  insert) roots="SQLExecute SQLEndTran" ;;
  connect_later) roots="SQLConnect SQLDisconnect" ;;
  small) roots="SQLExecute SQLFetch SQLFreeStmt" ;;
  stmts_*) roots="SQLPrepare SQLExecute SQLFreeHandle" ;;
  fetch_rows) roots="SQLFetch SQLGetData" ;;
  *) roots="SQLFetch" ;;
esac
# shellcheck disable=SC2086
python3 "$root/bench/perf_summary.py" "$data.txt" odbc_bench $roots
