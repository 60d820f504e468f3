#!/usr/bin/env bash
# The benchmark suite: the driver through the unixODBC Driver Manager against
# plain JDBC doing the same work, over the same stand-in DB2 data source and
# Derby archives, in one run. Usage: bench/run.sh [BUILD_DIR]  (`make bench`)
#
# Every case runs in BENCH_PROCS separate processes per side, the sides taking
# turns; each process warms a case up and then times BENCH_ITERS samples of
# it. The table gives min/median/max of the process medians (a process can
# settle at its own speed, so the spread between processes is the one that
# matters) and the ratio JDBC median over driver median.
#
# Environment knobs:
#   BENCH_CASES (or CASES with make)     the cases to run, separated by spaces or
#                                        commas (default all; the names below)
#   BENCH_PROCS (3)                      processes per side (BENCH_ROUNDS is the old name)
#   BENCH_WARMUP (2), BENCH_ITERS (3)    runs per case before and while timing, per process
#   BENCH_WARM_MS (3000)                 warm-up also lasts at least this long per case
#   BENCH_FRESH=1                        rebuild the Derby database first
#   BENCH_LIB=tarvex                     measure the 8-bit library instead of tarvexu
#   BENCH_LOB_MIB (100)                  size of the lob_ cases' CLOB and BLOB, MiB (a table
#                                        of its own per size, loaded on first use)
#   BENCH_JVM_OPTS                       JVM options for both sides (-Xrs -Xms512m -Xmx512m)
#   BENCH_NO_BUILD=1                     measure what is built, without rebuilding
#   BENCH_SKIP_MEM=1, BENCH_SKIP_NET=1   leave out the case mem, or the network server cases
#                                        (fetch_block_net, insert_net)
#   BENCH_JVM_LOG=1                      every run process (all three sides) writes the JVM's own
#                                        log (collections with their pauses, JIT compilations and
#                                        deoptimisations, the heap's page size) to
#                                        BUILD/bench/results/jvm/SIDE-pN.log, summed up per process
#                                        beside its group in the table of process groups
#   BENCH_CPUS                           run every benchmark process on these CPUs only (a
#                                        taskset list such as 6,7), to see what placement on the
#                                        machine's vCPUs does to the process medians
#   BENCH_NO_ASLR=1                      run every benchmark process with its address space laid
#                                        out the same each time (setarch -R)
#   BENCH_THREADING (2)                  the Driver Manager's Threading level in the driver
#                                        entry (2, as the shipped templates set; 0 to see what
#                                        the Driver Manager's per-connection lock costs)
#   BENCH_CALIB=0                        leave out the pace of the machine that both programs take
#                                        in the benchmark thread right before every timed sample and
#                                        after the last (bench/calib.h: a memory walk, one chain of
#                                        multiplications, eight independent chains of additions,
#                                        the CPU): with it, the process groups say for each process
#                                        on what kind of core its samples ran, and a table gives the
#                                        samples that ran on a core of their own apart from those
#                                        whose core a busy sibling thread shared (the two levels of
#                                        doc/performance.md, "The two levels of the process medians")
#   BENCH_DIRECT_ALL=1                   the driver-alone processes run every selected case, in
#                                        the order the other two sides run them, instead of the
#                                        driver-alone cases only: its figures then follow the same
#                                        history of the JVM's compiler as JDBC's and the Driver
#                                        Manager's (the table still shows the driver-alone cases)
#
# Cases: connect_later fetch_block fetch_typed fetch_native fetch_rows fetch_wide insert
# insert_autocommit static_cache prepare prepare_described seek_static seek_static_1m seek_keyset small text_1999 text_2100 stmts_1000 stmts_8000 fail_1000 fail_4000 fetch_block_net insert_net mem lob_clob_first
# lob_clob_read lob_clob_other lob_blob_read lob_clob_write lob_blob_write fetch_block_cold fetch_rows_cold
# (every process also reports connect_first, its own start; each lob_ case
# also reports its peak resident growth as NAME_rss).
#
# The scale cases run only when named; `scale` names them all: the same
# work at sizes ten times apart, for the curves of doc/performance.md.
# scale_rows_N (block fetch of the first N rows of bench_1m, N 1000 to
# 1000000), scale_cols_N (the first N columns of bench_wide, 1 to 200),
# scale_text_N (a one-row SELECT padded with a comment to N bytes, 1 KiB to
# 10 MiB, about 2 MiB of text a sample), scale_array_N (insert arrays of N
# rows, 1 to 100000, at least 10,000 rows a sample), scale_conn_N (N
# threads, each on a connection of its own, 1,000 prepared single-row
# SELECTs each, N 1 to 64).
#
# The _cold cases time what a short-lived program gets: each runs in
# BENCH_PROCS new processes per side of its own, which connect, fetch the
# 200,000 rows exactly BENCH_WARMUP times untimed and then BENCH_ITERS times
# timed; the figure of a process is its timed fetches added up.
#
# The failing-array cases, connect_later, the prepare cases, small and scale_conn_N also run in BENCH_PROCS
# processes of odbc_bench_direct, the same program linked straight against the
# 8-bit library (no Driver Manager), taking turns with the other two sides: the
# driver's own time for them, apart from the Driver Manager's work (its
# handling of diagnostic records, its connect and statement records).
#
# Exits non-zero when a case fails or the two sides' row counts differ, never
# because a figure is slow.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) bdir=$build ;; *) bdir=$root/$build ;; esac
warmup=${BENCH_WARMUP:-2}
iters=${BENCH_ITERS:-3}
procs=${BENCH_PROCS:-${BENCH_ROUNDS:-3}}
all_cases="connect_later fetch_block fetch_typed fetch_native fetch_rows fetch_wide insert insert_autocommit static_cache prepare prepare_described seek_static seek_static_1m seek_keyset small text_1999 text_2100 stmts_1000 stmts_8000 fail_1000 fail_4000 fetch_block_net insert_net mem lob_clob_first lob_clob_read lob_clob_other lob_blob_read lob_clob_write lob_blob_write fetch_block_cold fetch_rows_cold"
scale_cases="scale_rows_1000 scale_rows_10000 scale_rows_100000 scale_rows_1000000 scale_cols_1 scale_cols_10 scale_cols_50 scale_cols_100 scale_cols_200 scale_text_1024 scale_text_10240 scale_text_102400 scale_text_1048576 scale_text_10485760 scale_array_1 scale_array_10 scale_array_100 scale_array_1000 scale_array_10000 scale_array_100000 scale_conn_1 scale_conn_2 scale_conn_4 scale_conn_8 scale_conn_16 scale_conn_32 scale_conn_64"
all_cases="$all_cases $scale_cases"
cases=$(printf '%s' "${BENCH_CASES:-}" | tr ',' ' ' | xargs)
cases=$(for c in $cases; do if [ "$c" = scale ]; then printf '%s\n' "$scale_cases"; else printf '%s\n' "$c"; fi; done | xargs)
for c in $cases; do
  case " $all_cases " in *" $c "*) ;; *) echo "bench: unknown case $c (cases: $all_cases)" >&2; exit 2 ;; esac
done
wanted() { [ -z "$cases" ] || case " $cases " in *" $1 "*) true ;; *) false ;; esac; }
# The list both programs take: the selected cases but mem and the cold ones,
# comma-separated.
run_cases=$(for c in $cases; do case $c in mem | *_cold) ;; *) printf '%s\n' "$c" ;; esac; done | paste -sd, -)
cold_cases=$(for c in fetch_block_cold fetch_rows_cold; do if wanted "$c"; then printf '%s\n' "${c%_cold}"; fi; done)
if [ "${BENCH_SKIP_NET:-0}" = 1 ] || ! { wanted insert_net || wanted fetch_block_net; }; then skip_net=1; else skip_net=0; fi
if [ "${BENCH_SKIP_MEM:-0}" = 1 ] || ! wanted mem; then skip_mem=1; else skip_mem=0; fi
# The cases the driver also runs without the Driver Manager: the failing
# arrays, the later connect, the prepare, the small SELECT and the
# connections on threads (the driver's own share of them; on threads, what
# the Driver Manager's per-connection protection adds).
direct_cases=$(for c in fail_1000 fail_4000 connect_later prepare prepare_described small \
  scale_conn_1 scale_conn_2 scale_conn_4 scale_conn_8 scale_conn_16 scale_conn_32 scale_conn_64; do if wanted "$c"; then printf '%s\n' "$c"; fi; done | paste -sd, -)
export BENCH_WARM_MS=${BENCH_WARM_MS:-3000}
libname=${BENCH_LIB:-tarvexu}
# A fixed heap on both sides: a collector that grows the heap while a case is
# timed adds page faults to whichever side happens to be running.
jvm_opts=${BENCH_JVM_OPTS:--Xrs -Xms512m -Xmx512m}
# Memory runs fix and pre-touch the Java heap on both sides, so the peak
# resident size shows what grows outside it (the driver's buffers) rather
# than how far the collector chose to expand the heap.
mem_opts="-Xrs -Xms256m -Xmx256m -XX:+AlwaysPreTouch"

if [ "${BENCH_NO_BUILD:-0}" != 1 ]; then
  targets="odbc_bench $libname tv_db2jcc bench_calib"
  [ -n "$direct_cases" ] && targets="$targets odbc_bench_direct tarvex"
  # shellcheck disable=SC2086
  if ! log=$(cmake --build "$bdir" --target $targets 2>&1); then
    printf '%s\n' "$log" | tail -30 >&2
    echo "bench: build failed" >&2
    exit 1
  fi
fi
lib="$bdir/src/exports/lib$libname.so"
zqlibs="$bdir/lib/zqlibs"
prog="$bdir/bench/odbc_bench"
prog_direct="$bdir/bench/odbc_bench_direct"
classes="$bdir/bench/classes"
work="$bdir/bench/work"
db="$work/db"

[ "${BENCH_FRESH:-0}" = 1 ] && rm -rf "$work"
mkdir -p "$classes" "$work"
if [ ! -f "$classes/JdbcBench.class" ] || [ "$root/bench/JdbcBench.java" -nt "$classes/JdbcBench.class" ]; then
  javac -encoding UTF-8 -cp "$zqlibs/db2jcc.jar" -d "$classes" "$root/bench/JdbcBench.java"
fi

cat > "$work/odbcinst.ini" <<INI
[TarvexBench]
Description=tarvex under benchmark
Driver=$lib
DontDLClose=1
Threading=${BENCH_THREADING:-2}
INI
cat > "$work/odbc.ini" <<INI
[ODBC Data Sources]
tarvex_bench=TarvexBench

[tarvex_bench]
Driver=TarvexBench
URLString=databaseName=$db
INI
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
cat > "$work/registry.ini" <<INI
[HKEY_LOCAL_MACHINE\\Software\\Kestrane Software\\6.0]
ZQLibs=$zqlibs
INI
export ODBCSYSINI="$work" ODBCINI="$work/odbc.ini" QRX_REGISTRY="$work/registry.ini" HOME="$work"
unset QRX_DEBUGFILE
derby_opts="-Dderby.system.home=$work -Dderby.stream.error.file=$work/derby.log"

# Every process of the run, on BENCH_CPUS when it names some, and without
# address space randomisation under BENCH_NO_ASLR=1.
pin=()
[ -n "${BENCH_CPUS:-}" ] && pin=(taskset -c "$BENCH_CPUS")
[ "${BENCH_NO_ASLR:-0}" = 1 ] && pin=(setarch "$(uname -m)" -R "${pin[@]}")
jdbc() {  # jdbc OPTS ARGS...
  local opts=$1; shift
  # shellcheck disable=SC2086
  BENCH_T0=$(date +%s%N) BENCH_CALIB_LIB="$bdir/bench/libbench_calib.so" "${pin[@]}" java -Dfile.encoding=UTF-8 $opts $derby_opts -cp "$classes:$zqlibs/db2jcc.jar" JdbcBench "$@"
}
odbc() {  # odbc OPTS ARGS...
  local opts=$1; shift
  BENCH_T0=$(date +%s%N) QRX_JVM_OPTS="$opts $derby_opts" "${pin[@]}" "$prog" "$@"
}
direct() {  # direct OPTS ARGS...: libtarvex.so called without the Driver Manager
  local opts=$1; shift
  BENCH_T0=$(date +%s%N) QRX_JVM_OPTS="$opts $derby_opts" "${pin[@]}" "$prog_direct" "$@"
}

echo "== database: $db"
jdbc "$jvm_opts" setup "$db"

# The network case: a Derby network server of its own on a free loopback
# port, with its own database, stopped whatever way the script ends.
net_pid=""
stop_net() {
  if [ -n "$net_pid" ]; then
    java -jar "$derbynet" shutdown -h 127.0.0.1 -p "$net_port" >/dev/null 2>&1 || kill "$net_pid" 2>/dev/null || true
    wait "$net_pid" 2>/dev/null || true
    net_pid=""
  fi
}
trap stop_net EXIT
derbynet=${BENCH_DERBYNET:-/usr/share/java/derbynet.jar}
export BENCH_NET_PORT="" BENCH_NET_DSN=""
if [ "$skip_net" != 1 ]; then
  net_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$work/net"
  # shellcheck disable=SC2086
  java $jvm_opts -Dderby.system.home="$work/net" -jar "$derbynet" start -h 127.0.0.1 -p "$net_port" -noSecurityManager \
    > "$work/net/server.out" 2>&1 &
  net_pid=$!
  for _ in $(seq 1 150); do
    java -jar "$derbynet" ping -h 127.0.0.1 -p "$net_port" >/dev/null 2>&1 && break
    sleep 0.2
  done
  cat >> "$work/odbc.ini" <<INI

[tarvex_bench_net]
Driver=TarvexBench
URLString=serverName=127.0.0.1;portNumber=$net_port;databaseName=netdb;createDatabase=create
INI
  jdbc "$jvm_opts" setup_net "$net_port"
  BENCH_NET_PORT=$net_port BENCH_NET_DSN=tarvex_bench_net
fi

out="$bdir/bench/results"
mkdir -p "$out"
: > "$out/jdbc.txt"
: > "$out/odbc.txt"
: > "$out/direct.txt"
: > "$out/mem.txt"
rm -rf "$out/jvm"
# The JVM's own log of a run process (BENCH_JVM_LOG=1): collections with
# their pauses, compilations and deoptimisations, the page size of the heap.
jvm_log() {  # jvm_log SIDE PROCESS: the options, with a leading blank, or nothing
  [ "${BENCH_JVM_LOG:-0}" = 1 ] || return 0
  mkdir -p "$out/jvm"
  local f="$out/jvm/$1-p$2.log"
  printf ' -Xlog:gc,gc+init,pagesize,jit+compilation=debug:file=%s:uptime,tags' "$f"
}
t_start=$(date +%s)
# A process that dies counts as a failure of its side; the run goes on.
proc_failed=0
if [ -z "$cases" ] || [ -n "$run_cases" ]; then
  # The sides take turns, process by process, so that a burst of load on the
  # machine is shared between them rather than landing on one.
  for p in $(seq 1 "$procs"); do
    echo "== process $p/$procs: JDBC ($warmup+ warm-up runs, at least $BENCH_WARM_MS ms, then $iters timed runs per case)"
    # shellcheck disable=SC2086
    jdbc "$jvm_opts$(jvm_log jdbc "$p")" run "$db" "$warmup" "$iters" $run_cases | tee -a "$out/jdbc.txt" || proc_failed=1
    echo "== process $p/$procs: ODBC through the Driver Manager, lib$libname.so"
    # shellcheck disable=SC2086
    odbc "$jvm_opts$(jvm_log odbc "$p")" run tarvex_bench "$warmup" "$iters" $run_cases | tee -a "$out/odbc.txt" || proc_failed=1
    if [ -n "$direct_cases" ] && [ "${BENCH_DIRECT_ALL:-0}" = 1 ]; then
      echo "== process $p/$procs: libtarvex.so without the Driver Manager, every case"
      # shellcheck disable=SC2086
      direct "$jvm_opts$(jvm_log direct "$p")" run tarvex_bench "$warmup" "$iters" $run_cases | tee -a "$out/direct.txt" || proc_failed=1
    elif [ -n "$direct_cases" ]; then
      echo "== process $p/$procs: libtarvex.so without the Driver Manager, $direct_cases"
      direct "$jvm_opts$(jvm_log direct "$p")" run tarvex_bench "$warmup" "$iters" "$direct_cases" | tee -a "$out/direct.txt" || proc_failed=1
    fi
  done
fi
for c in $cold_cases; do
  for p in $(seq 1 "$procs"); do
    echo "== ${c}_cold, process $p/$procs: a new process per side, $warmup untimed runs, then $iters timed"
    jdbc "$jvm_opts" cold "$db" "$warmup" "$iters" "$c" | tee -a "$out/jdbc.txt" || proc_failed=1
    odbc "$jvm_opts" cold tarvex_bench "$warmup" "$iters" "$c" | tee -a "$out/odbc.txt" || proc_failed=1
  done
done
if [ "$skip_mem" != 1 ]; then
  echo "== peak resident memory of a block fetch ($mem_opts)"
  for t in bench bench_1m; do
    jdbc "$mem_opts" mem "$db" "$t" | sed 's/^RESULT /RESULT jdbc_/' | tee -a "$out/mem.txt" || proc_failed=1
    odbc "$mem_opts" mem tarvex_bench "$t" | sed 's/^RESULT /RESULT odbc_/' | tee -a "$out/mem.txt" || proc_failed=1
  done
fi

stop_net

# One line a logged process: SIDE PROCESS collections pause-ms compilations
# deoptimisations heap-page-size.
: > "$out/jvm_summary.txt"
for f in "$out"/jvm/*-p*.log; do
  [ -f "$f" ] || continue
  b=$(basename "$f" .log)
  awk -v side="${b%-p*}" -v proc="${b##*-p}" '
    /\[gc *\]/ && / Pause / { n++; v = $NF; sub(/ms$/, "", v); ms += v }
    /\[jit,compilation *\]/ { if (/made not entrant/) d++; else c++ }
    /\[pagesize *\] Heap:/ { for (i = 1; i <= NF; i++) if ($i ~ /^page_size=/) { pg = $i; sub(/page_size=/, "", pg) } }
    END { printf "JVMLOG %s %s %d %.1f %d %d %s\n", side, proc, n, ms, c, d, (pg == "" ? "?" : pg) }' "$f" >> "$out/jvm_summary.txt"
done

echo
awk -v lib="lib$libname.so" -v load0="$load_start" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" \
    -v host="$(nproc) vCPUs, $(uname -m)" -v procs="$procs" -v iters="$iters" -v took=$(($(date +%s) - t_start)) \
    -v procfail="$proc_failed" -v dcases="$direct_cases" '
  BEGIN {
    # Label, unit and goal (JDBC median over driver median at least) per case.
    split("connect_first|first connect (JVM start)|ms|;" \
          "connect_later|later connect, warm|ms|0.5;" \
          "fetch_block|block fetch, SQL_C_CHAR|ms|1.0;" \
          "fetch_typed|block fetch, native types|ms|0.9;" \
          "fetch_native|block fetch, BIGINT SMALLINT REAL DATE|ms|0.9;" \
          "fetch_rows|row-by-row fetch + GetData|ms|0.9;" \
          "fetch_wide|wide rows, 200 cols, SQL_C_CHAR|ms|0.8;" \
          "fetch_block_cold|block fetch, first runs, new process|ms|0.83;" \
          "fetch_rows_cold|row-by-row fetch, first runs, new process|ms|0.83;" \
          "insert|insert, arrays of 1000|ms|0.95;" \
          "fetch_block_net|block fetch, SQL_C_CHAR, network server|ms|0.95;" \
          "insert_net|insert, network server|ms|0.95;" \
          "insert_autocommit|insert, arrays of 1000, autocommit on|ms|0.9;" \
          "prepare|500 x allocate, prepare, bind, free|ms|0.5;" \
          "prepare_described|the same, result described too|ms|0.5;" \
          "seek_static|200 random ABSOLUTE seeks, static, 100k rows|ms|0.5;" \
          "seek_static_1m|200 random ABSOLUTE seeks, static, 1M rows|ms|0.5;" \
          "seek_keyset|200 random ABSOLUTE seeks, keyset, 100k rows|ms|;" \
          "small|prepared single-row SELECT|ms|0.9;" \
          "static_cache_file|static cursor cache file, ODBC only|B/row|;" \
          "static_cache_data|row values as text, ODBC only|B/row|;" \
          "text_1999|2,000 x 1,999-byte SELECT ... IN|ms|;" \
          "text_2100|2,000 x 2,100-byte SELECT ... IN|ms|;" \
          "fail_1000|array of 1,000 failing rows|ms|;" \
          "fail_4000|array of 4,000 failing rows|ms|;" \
          "stmts_1000_free|free 1,000 open statements|ms|;" \
          "stmts_1000_prep|1,000 stmts: prepared|KiB/stmt|;" \
          "stmts_1000_exec|1,000 stmts: added by execute|KiB/stmt|;" \
          "stmts_1000_open|1,000 stmts: open, in all|KiB/stmt|0.5;" \
          "stmts_1000_kept|1,000 stmts: kept after free|KiB/stmt|;" \
          "stmts_8000_free|free 8,000 open statements|ms|;" \
          "stmts_8000_prep|8,000 stmts: prepared|KiB/stmt|;" \
          "stmts_8000_exec|8,000 stmts: added by execute|KiB/stmt|;" \
          "stmts_8000_open|8,000 stmts: open, in all|KiB/stmt|0.5;" \
          "stmts_8000_kept|8,000 stmts: kept after free|KiB/stmt|;" \
          "lob_clob_first|CLOB, first GetData 1 MiB piece|ms|;" \
          "lob_clob_read|CLOB, GetData 1 MiB|ms|0.8;" \
          "lob_clob_read_rss|CLOB read: peak RSS growth|MiB|;" \
          "lob_clob_other|CLOB as the other C type, GetData 1 MiB|ms|0.8;" \
          "lob_clob_other_rss|CLOB other C type: peak RSS growth|MiB|;" \
          "lob_blob_read|BLOB, GetData 1 MiB|ms|0.9;" \
          "lob_blob_read_rss|BLOB read: peak RSS growth|MiB|;" \
          "lob_clob_write|CLOB, PutData 1 MiB|ms|0.8;" \
          "lob_clob_write_rss|CLOB write: peak RSS growth|MiB|;" \
          "lob_blob_write|BLOB, PutData 1 MiB|ms|0.8;" \
          "lob_blob_write_rss|BLOB write: peak RSS growth|MiB|", defs, ";")
    coreshared = 0.68
    for (i in defs) {
      split(defs[i], f, "|")
      lbl[f[1]] = f[2]; unit[f[1]] = f[3]
      if (f[4] != "") tgt[f[1]] = f[4] + 0
    }
  }
  function label(k) { return (k in lbl) ? lbl[k] : k }
  function median(v, n,    i, j, t) {
    for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  # One RESULT line holds one process s samples of one case: keeps its median.
  function collect(side, k,    i, v, n) {
    n = 0
    for (i = 4; i <= NF; i++) { v[++n] = $i + 0; smp[side, k, pn[side, k] + 1, n] = $i + 0 }
    if (n == 0) return
    pm[side, k, ++pn[side, k]] = median(v, n)
    # The driver alone has a section of its own, not a column.
    if (side == "d") return
    if (!((side, k) in seen)) { seen[side, k] = 1; if (!(k in order)) { order[k] = ++nkeys; keys[nkeys] = k } }
  }
  function pmed(side, k,    i, v) {
    for (i = 1; i <= pn[side, k]; i++) v[i] = pm[side, k, i]
    return median(v, pn[side, k])
  }
  # min/median/max of the process medians, with decimals below 10.
  function mmm(side, k,    i, lo, hi, m, f) {
    if (!((side, k) in pn)) return "n/a"
    lo = hi = pm[side, k, 1]
    for (i = 2; i <= pn[side, k]; i++) { if (pm[side, k, i] < lo) lo = pm[side, k, i]; if (pm[side, k, i] > hi) hi = pm[side, k, i] }
    m = pmed(side, k)
    f = m < 10 ? "%.2f" : "%.0f"
    return sprintf(f "/" f "/" f, lo, m, hi)
  }
  # One line of the failing arrays: what = "fail" for the time, "cpu" for the
  # processor time; the driver alone is missing only when its process failed.
  function fail_row(side, what, name, goal,    a, b, k1, k4, ratio, t, miss) {
    k1 = what == "cpu" ? "fail_1000_cpu" : "fail_1000"; k4 = what == "cpu" ? "fail_4000_cpu" : "fail_4000"
    if (!((side, k1) in pn) || !((side, k4) in pn)) {
      if (side == "d" && what == "fail") {
        # Only a selected case without a figure is a failure.
        miss = (index("," dcases ",", "," k1 ",") && !((side, k1) in pn)) || \
               (index("," dcases ",", "," k4 ",") && !((side, k4) in pn))
        printf "%-32s %20s %20s %6s %s\n", name, mmm(side, k1), mmm(side, k4), "", "<= 4.50" (miss ? "  FAILED" : "")
        if (miss) failed = 1
      }
      return
    }
    a = pmed(side, k1); b = pmed(side, k4)
    ratio = a > 0 ? b / a : 0
    t = goal ? "<= 4.50" (ratio <= 4.5 ? "  met" : "  not met") : "-"
    printf "%-32s %20s %20s %6.2f %s\n", name, mmm(side, k1), mmm(side, k4), ratio, t
  }
  function fail_line(side,    why) {
    why = $0; sub(/^RESULT [^ ]+ n\/a /, "", why)
    na[$2] = side ": " why
  }
  FILENAME ~ /jdbc.txt$/ && $1 == "RESULT" { if ($3 == "n/a") fail_line("JDBC"); else { jrows[$2] = $3; collect("j", $2) }; next }
  FILENAME ~ /odbc.txt$/ && $1 == "RESULT" { if ($3 == "n/a") fail_line("ODBC"); else { orows[$2] = $3; collect("o", $2) }; next }
  FILENAME ~ /direct.txt$/ && $1 == "RESULT" {
    if ($3 == "n/a") { why = $0; sub(/^RESULT [^ ]+ n\/a /, "", why); dna[$2] = why } else collect("d", $2)
    next
  }
  # The pace of the machine around each sample of the process just reported
  # (CALIB_ILP and CALIB_ALU, bench/calib.h; CALIB_CPU the CPU it ran on).
  function calib(side,    i, p) {
    p = pn[side, $2]
    if (p == 0) return
    for (i = 3; i <= NF; i++) cal[side, $2, p, $1, i - 2] = $i + 0
    caln[side, $2, p] = NF - 2
  }
  FILENAME ~ /jdbc.txt$/ && $1 ~ /^CALIB_/ { calib("j"); next }
  FILENAME ~ /odbc.txt$/ && $1 ~ /^CALIB_/ { calib("o"); next }
  FILENAME ~ /direct.txt$/ && $1 ~ /^CALIB_/ { calib("d"); next }
  # Whether sample i of a process ran on a whole core: the eight-chain loop
  # (many instructions at once) against the one chain (one at a time) is
  # about 0.5 on a core of its own and about 0.9 when a busy sibling thread
  # shares it, on this machine; both points around the sample must agree,
  # else the sample is "changed" (the core changed during it).
  function core(side, k, p, i,    a, b) {
    if (!((side, k, p) in caln) || cal[side, k, p, "CALIB_ALU", i] <= 0 || cal[side, k, p, "CALIB_ALU", i + 1] <= 0)
      return ""
    a = cal[side, k, p, "CALIB_ILP", i] / cal[side, k, p, "CALIB_ALU", i] < coreshared
    b = cal[side, k, p, "CALIB_ILP", i + 1] / cal[side, k, p, "CALIB_ALU", i + 1] < coreshared
    return a && b ? "whole" : (!a && !b ? "shared" : "changed")
  }
  # " [core whole 9/10, changed 1/10, cpu 6,7]" for a calibrated process, else "".
  function corenote(side, k, p,    i, n, c, w, cpus, seen2, out, t) {
    if (!((side, k, p) in caln)) return ""
    n = caln[side, k, p] - 1
    split("", c); split("", seen2); cpus = ""
    for (i = 1; i <= n; i++) c[core(side, k, p, i)]++
    for (i = 1; i <= n + 1; i++) {
      t = cal[side, k, p, "CALIB_CPU", i]
      if (!(t in seen2)) { seen2[t] = 1; cpus = cpus (cpus == "" ? "" : ",") t }
    }
    out = ""
    split("whole shared changed", w, " ")
    for (i = 1; i <= 3; i++) if (c[w[i]]) out = out (out == "" ? "" : ", ") w[i] " " c[w[i]] "/" n
    return " [core " out ", cpu " cpus "]"
  }
  FILENAME ~ /jvm_summary.txt$/ && $1 == "JVMLOG" {
    anyjl = 1
    jl[substr($2, 1, 1), $3] = sprintf("%d GCs %.0f ms, %d compiled, %d deopt, heap pages %s", $4, $5, $6, $7, $8)
    next
  }
  # The process medians of one side and case in process order, each marked
  # fast or slow: sorted, they split at the widest step between neighbours
  # when it exceeds 15% (one group otherwise).
  function groups(side, k, name,    i, j, n, v, t, cut, gap, line) {
    n = pn[side, k]
    if (n < 2) return
    for (i = 1; i <= n; i++) v[i] = pm[side, k, i]
    for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
    cut = v[n] + 1; gap = 1.15
    for (i = 1; i < n; i++) if (v[i] > 0 && v[i + 1] / v[i] > gap) { gap = v[i + 1] / v[i]; cut = v[i + 1] }
    printf "%-32s %-7s", label(k), name
    for (i = 1; i <= n; i++) {
      line = sprintf(" p%d %s %s", i, sprintf(pm[side, k, i] < 10 ? "%.2f" : "%.0f", pm[side, k, i]),
                     pm[side, k, i] >= cut ? "slow" : "fast") corenote(side, k, i)
      if ((side, i) in jl) line = line " (" jl[side, i] ")"
      printf "%s%s", line, (i < n ? ";" : "")
    }
    printf "\n"
  }
  FILENAME ~ /mem.txt$/ && $1 == "RESULT" { if ($3 != "n/a") mem[$2] = $4; else na[$2] = "memory run"; memseen = 1; next }
  END {
    printf "Driver: %s on %s. Load average (1, 5, 15 min) at the start: %s, at the end: %s. Took %d s.\n", lib, host,
           load0, load, took
    printf "Each case in %d processes per side, %d samples each: min/median/max of the process medians;\n", procs, iters
    printf "ratio = JDBC median over ODBC median (higher is better).\n"
    printf "%-32s %7s %8s %20s %20s %6s %s\n", "case", "rows", "unit", "JDBC", "ODBC", "ratio", "goal"
    failed = procfail + 0
    for (i = 1; i <= nkeys; i++) {
      k = keys[i]
      if (k ~ /^fail_/ && !(("j", k) in pn)) continue
      t = (k in tgt) ? sprintf(">= %.2f", tgt[k]) : "-"
      u = (k in unit) ? unit[k] : "ms"
      rows = (k ~ /^connect/) ? "" : ((k in jrows) ? jrows[k] : orows[k])
      if (k ~ /^static_cache_/ && (("o", k) in pn)) {
        printf "%-32s %7s %8s %20s %20s %6s %s\n", label(k), rows, u, "-", mmm("o", k), "     -", "-"
        continue
      }
      if (!(("j", k) in pn) || !(("o", k) in pn)) {
        printf "%-32s %7s %8s %20s %20s %6s %s  FAILED (%s)\n", label(k), rows, u, mmm("j", k), mmm("o", k), "", t,
               substr((k in na) ? na[k] : "no result", 1, 100)
        failed = 1
        continue
      }
      jm = pmed("j", k); om = pmed("o", k)
      r = (om > 0 && jm > 0) ? sprintf("%6.2f", jm / om) : "     -"
      if (k ~ /_kept$/) r = "     -"
      if (k ~ /^lob_.*_rss$/) { r = "     -"; t = "<= 150" (om <= 150 ? "  met" : "  not met") }
      if (orows[k] != jrows[k]) { t = t "  FAILED: ROWS DIFFER (" orows[k] ")"; failed = 1 }
      else if ((k in tgt) && r ~ /[0-9]/) t = t ((jm / om) >= tgt[k] ? "  met" : "  not met")
      printf "%-32s %7s %8s %20s %20s %6s %s\n", label(k), rows, u, mmm("j", k), mmm("o", k), r, t
    }
    for (k in na) if (!(("j", k) in pn) && !(("o", k) in pn) && k !~ /^(jdbc|odbc)_mem/) {
      printf "%-32s FAILED (%s)\n", label(k), substr(na[k], 1, 100); failed = 1
    }
    if ((("o", "static_cache_file") in pn) && (("o", "static_cache_data") in pn)) {
      a = pmed("o", "static_cache_file"); b = pmed("o", "static_cache_data")
      printf "\nStatic cursor cache file: %.2f times the bytes of the values as text (goal <= 2: %s)\n", (b > 0 ? a / b : 0),
             (b > 0 && a / b <= 2) ? "met" : "not met"
    }
    if ((("o", "stmts_1000_free") in pn) && (("o", "stmts_8000_free") in pn)) {
      a = pmed("o", "stmts_1000_free"); b = pmed("o", "stmts_8000_free")
      printf "\nFreeing 8,000 against 1,000 open statements, ODBC: %.1f times as long (8 when linear)\n", (a > 0 ? b / a : 0)
    }
    dn = split("connect_later|0.67 prepare|0.5 prepare_described|0.5 small|0.9 scale_conn_1|- scale_conn_2|- scale_conn_4|- scale_conn_8|- scale_conn_16|- scale_conn_32|- scale_conn_64|-", dgoal, " ")
    dany = 0
    for (i = 1; i <= dn; i++) { split(dgoal[i], f, "|"); if (("d", f[1]) in pn) dany = 1 }
    if (dany) {
      printf "\nThe driver alone (libtarvex.so without the Driver Manager) against JDBC:\n"
      printf "%-32s %8s %20s %20s %6s %s\n", "case", "unit", "JDBC", "driver alone", "ratio", "goal"
      for (i = 1; i <= dn; i++) {
        split(dgoal[i], f, "|"); k = f[1]
        if (!(("d", k) in pn)) continue
        if (!(("j", k) in pn)) { printf "%-32s %8s %20s %20s\n", label(k), "ms", "n/a", mmm("d", k); continue }
        jm = pmed("j", k); dm = pmed("d", k)
        t = f[2] == "-" ? "-" : sprintf(">= %.2f", f[2]) ((dm > 0 && jm / dm >= f[2]) ? "  met" : "  not met")
        printf "%-32s %8s %20s %20s %6.2f %s\n", label(k), "ms", mmm("j", k), mmm("d", k), (dm > 0 ? jm / dm : 0), t
      }
    }
    if (index("," dcases ",", ",fail_")) {
      printf "\nParameter arrays in which every row fails (duplicate key), embedded: 4,000 rows against 1,000.\n"
      printf "Driver alone: libtarvex.so called without the Driver Manager; ODBC: %s through it.\n", lib
      printf "The goal applies to the driver alone; the ODBC line includes the sorting of the records by the Driver Manager (see Limits).\n"
      printf "%-32s %20s %20s %6s %s\n", "case", "1,000 rows ms", "4,000 rows ms", "ratio", "goal"
      fail_row("d", "fail", "failing array, driver alone", 1)
      fail_row("o", "fail", "failing array, ODBC", 0)
      # The same batches straight through JDBC: what Derby alone makes of the rows.
      fail_row("j", "fail", "failing array, JDBC", 0)
      # Processor time of every thread of the process, the JVM threads included.
      fail_row("d", "cpu", "processor time, driver alone", 0)
      fail_row("o", "cpu", "processor time, ODBC", 0)
      for (k in dna) {
        printf "%-32s FAILED (%s)\n", "driver alone, " k, substr(dna[k], 1, 100); failed = 1
      }
    }
    if (procs > 1) {
      printf "\nProcess groups: each process median (ms, in process order), marked fast or slow where the sorted\n"
      printf "medians of a side step up by more than 15%%"
      printf (anyjl ? "; the JVM log of the whole process beside each (BENCH_JVM_LOG=1)\n" : "\n")
      for (i = 1; i <= nkeys; i++) {
        k = keys[i]
        if (unit[k] != "ms" && (k in unit)) continue
        groups("j", k, "JDBC"); groups("o", k, "ODBC"); groups("d", k, "alone")
      }
    }
    anycal = 0
    for (i = 1; i <= nkeys; i++) for (p = 1; p <= pn["j", keys[i]] || p <= pn["o", keys[i]] || p <= pn["d", keys[i]]; p++)
      if (("j", keys[i], p) in caln || ("o", keys[i], p) in caln || ("d", keys[i], p) in caln) anycal = 1
    if (anycal) {
      printf "\nSamples by the core they ran on: pooled over the processes of a side, the median of those that ran on a\n"
      printf "core of their own (whole) and of those whose core a busy sibling thread shared (shared), as the\n"
      printf "pace of the machine taken beside each sample shows (bench/calib.h); changed: the core changed during the\n"
      printf "sample. The ratio compares whole-core samples only.\n"
      printf "%-32s %-6s %7s %9s %7s %9s %8s %6s\n", "case", "side", "whole", "median", "shared", "median", "changed", "ratio"
      for (i = 1; i <= nkeys; i++) {
        k = keys[i]
        if (unit[k] != "ms" && (k in unit)) continue
        split("j o d", sd, " "); split("JDBC ODBC alone", sn, " ")
        jw = ""
        for (s = 1; s <= 3; s++) {
          side = sd[s]; n = 0; split("", cw); split("", cs); nw = ns = nc = 0
          for (p = 1; p <= pn[side, k]; p++) {
            if (!((side, k, p) in caln)) continue
            n++
            for (q = 1; q < caln[side, k, p]; q++) {
              t = core(side, k, p, q)
              if (t == "whole") cw[++nw] = smp[side, k, p, q]
              else if (t == "shared") cs[++ns] = smp[side, k, p, q]
              else nc++
            }
          }
          if (n == 0) continue
          mw = nw ? median(cw, nw) : -1; ms = ns ? median(cs, ns) : -1
          if (side == "j") jw = mw
          r = (side != "j" && jw > 0 && mw > 0) ? sprintf("%6.2f", jw / mw) : "     -"
          printf "%-32s %-6s %7d %9s %7d %9s %8d %6s\n", label(k), sn[s], nw, mw < 0 ? "-" : sprintf(mw < 10 ? "%.2f" : "%.0f", mw),
                 ns, ms < 0 ? "-" : sprintf(ms < 10 ? "%.2f" : "%.0f", ms), nc, r
        }
      }
    }
    if (memseen) {
      printf "\nPeak resident memory of a block fetch after a warm-up pass (VmHWM, MiB)\n"
      printf "%-6s %14s %16s %9s %s\n", "side", "200,000 rows", "1,000,000 rows", "growth", "goal"
      split("jdbc odbc", sides, " ")
      for (s = 1; s <= 2; s++) {
        a = sides[s] "_mem_bench"; b = sides[s] "_mem_bench_1m"
        t = sides[s] == "odbc" ? "<= 10%" : "-"
        if ((a in mem) && (b in mem)) {
          g = (mem[b] - mem[a]) * 100 / mem[a]
          if (sides[s] == "odbc") t = t (g <= 10 ? "  met" : "  not met")
          printf "%-6s %14.1f %16.1f %8.1f%% %s\n", toupper(sides[s]), mem[a] / 1024, mem[b] / 1024, g, t
        } else {
          printf "%-6s %14s %16s %9s %s  FAILED\n", toupper(sides[s]), (a in mem) ? sprintf("%.1f", mem[a] / 1024) : "n/a",
                 (b in mem) ? sprintf("%.1f", mem[b] / 1024) : "n/a", "", t
          failed = 1
        }
      }
    }
    if (procfail + 0) printf "\nFAILED: a benchmark process ended in error (see its output above)\n"
    exit failed
  }
' "$out/jvm_summary.txt" "$out/jdbc.txt" "$out/odbc.txt" "$out/direct.txt" "$out/mem.txt" | tee "$out/table.txt"
exit "${PIPESTATUS[0]}"
