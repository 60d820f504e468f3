#!/usr/bin/env bash
# Counts the instructions of one bench case's timed runs under valgrind's
# callgrind and splits them by who ran them: the driver, the Driver Manager,
# the JVM's own code, Java (interpreted and compiled code: Derby, the JDBC
# driver, the driver's row reader), the C library. Counts do not depend on
# the machine's load. Run bench/run.sh once first: it builds the database.
#
#   bench/count.sh [BUILD_DIR] CASE [WARMUP [ITERS]]
#
# CASE is a case of odbc_bench run (small, fetch_rows, fetch_typed, ...):
# WARMUP runs (default 3) go uncounted, then ITERS runs (default 1) are
# counted. fetch_rows_cold and fetch_block_cold run the cold program
# instead: a new process, WARMUP runs (default 0: the first run is counted),
# then ITERS. The JVM runs with the serial collector (fewer threads under
# valgrind). Prints the split for the thread that ran the case, for the
# other threads (the JVM's compiler and collector), and the driver's and
# Driver Manager's costliest functions; the files stay in
# BUILD/bench/results/count-CASE. COUNT_DIRECT=1 counts the driver alone
# (odbc_bench_direct, libtarvex.so without the Driver Manager);
# COUNT_JDBC=1 counts the JDBC side instead (JdbcBench, plain JDBC over the
# same database, in a JVM with the options the driver gives its own: the
# serial collector, the same heap, -XX:MaxNewSize=64m; exactly WARMUP runs
# then ITERS, the case's thread split the same way, the files in
# BUILD/bench/results/count-jdbc-CASE; no _cold cases);
# COUNT_LOGIN_TIMEOUT sets the data source's login time-out (default 0, so
# that a start slowed down by valgrind does not run into it; give it empty
# to keep the driver's default).
set -euo pipefail
if [ $# -ge 2 ] && [ -d "$1" ]; then build=$1; shift; else build=build; fi
case=${1:?case}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) bdir=$build ;; *) bdir=$root/$build ;; esac
db=${BENCH_DB:-$bdir/bench/work/db}
[ -d "$db" ] || { echo "no database at $db: run bench/run.sh $build first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
libname=${BENCH_LIB:-tarvexu}
prog=odbc_bench
if [ "${COUNT_DIRECT:-0}" = 1 ]; then prog=odbc_bench_direct libname=tarvex; fi
jvm_opts="${BENCH_JVM_OPTS:--Xrs -Xms512m -Xmx512m} -XX:+UseSerialGC"
jdbc=${COUNT_JDBC:-0}
if [ "$jdbc" = 1 ]; then
  case "$case" in *_cold) echo "COUNT_JDBC counts the run cases only" >&2; exit 2 ;; esac
  cmake --build "$bdir" --target bench_count tv_db2jcc >/dev/null
  classes="$bdir/bench/classes"
  mkdir -p "$classes"
  if [ ! -f "$classes/JdbcBench.class" ] || [ "$root/bench/JdbcBench.java" -nt "$classes/JdbcBench.class" ]; then
    javac -encoding UTF-8 -cp "$bdir/lib/zqlibs/db2jcc.jar" -d "$classes" "$root/bench/JdbcBench.java"
  fi
else
  cmake --build "$bdir" --target "$prog" "$libname" tv_db2jcc >/dev/null
fi
out="$bdir/bench/results/count-$case"
[ "$jdbc" = 1 ] && out="$bdir/bench/results/count-jdbc-$case"
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=scripts/odbc-sandbox.sh
. "$root/scripts/odbc-sandbox.sh"
odbc_sandbox "$work" "$bdir/src/exports/lib$libname.so" tarvex_bench "databaseName=$db" "$bdir/lib/zqlibs" "$jvm_opts"
login_timeout=${COUNT_LOGIN_TIMEOUT-0}
[ -z "$login_timeout" ] || printf 'LoginTimeout=%s\n' "$login_timeout" >> "$work/odbc.ini"
# insert_net counts the client of a network server that is already running
# (bench/run.sh's way of starting one, its table made by JdbcBench
# setup_net): BENCH_NET_PORT names its port, for both sides.
export BENCH_NET_DSN=""
if [ -n "${BENCH_NET_PORT:-}" ]; then
  printf '\n[tarvex_bench_net]\nDriver=Tarvex\nURLString=serverName=127.0.0.1;portNumber=%s;databaseName=netdb\n' \
    "$BENCH_NET_PORT" >> "$work/odbc.ini"
  BENCH_NET_DSN=tarvex_bench_net
fi
unset QRX_DEBUGFILE
case "$case" in
  *_cold) args=(cold tarvex_bench "${2:-0}" "${3:-1}" "${case%_cold}") ;;
  *) args=(run tarvex_bench "${2:-3}" "${3:-1}" "$case") ;;
esac
# The thread that runs the case: odbc_bench's first; the java launcher's
# first thread only waits for the one it starts to run main.
case_thread=01
command=("$bdir/bench/$prog" "${args[@]}")
if [ "$jdbc" = 1 ]; then
  case_thread=02
  args[1]=$db
  # shellcheck disable=SC2206
  command=(java -Dfile.encoding=UTF-8 $jvm_opts -XX:MaxNewSize=64m -Dderby.system.home="$work"
    -Dderby.stream.error.file="$work/derby.log" -cp "$classes:$bdir/lib/zqlibs/db2jcc.jar:$bdir/java/classes" JdbcBench "${args[@]}")
  export BENCH_COUNT_LIB="$bdir/bench/libbench_count.so"
fi
unset BENCH_WARM_MS
start=$(date -u +%H:%M)
load=$(cut -d' ' -f1-3 /proc/loadavg)
# shellcheck disable=SC2086
(cd "$out" && valgrind -q --tool=callgrind --vex-iropt-register-updates=allregs-at-mem-access ${COUNT_VALGRIND_OPTS:---instr-atstart=no} --separate-threads=yes \
  --callgrind-out-file="$out/callgrind.out.%p" "${command[@]}" 2>&1) | grep -v "^WARMUP\|^SAMPLES" || true
echo "counted $case (${args[*]}), $start-$(date -u +%H:%M) UTC, load $load -> $(cut -d' ' -f1-3 /proc/loadavg)"
# The dump the case asked for holds the thread that ran it (*.1-NN); the
# other threads' counts over the same runs are in the files written at exit
# (*-NN): nothing is counted after the case stops it.
main="" others=""
for f in "$out"/callgrind.out.*; do
  case "$f" in
    *.1-"$case_thread") main="$main $f" ;;
    *.[0-9]*.[0-9]*-[0-9]* | *-"$case_thread") ;;
    *-[0-9]*) others="$others $f" ;;
  esac
done
[ -n "$main" ] || { echo "no counts were written" >&2; exit 1; }
echo "== the thread that ran the case"
# shellcheck disable=SC2086
python3 "$root/bench/callgrind_split.py" --functions "${COUNT_FUNCTIONS:-25}" -- $main
if [ -n "$others" ]; then
  echo "== the other threads"
  # shellcheck disable=SC2086
  python3 "$root/bench/callgrind_split.py" -- $others
fi
