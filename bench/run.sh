#!/usr/bin/env bash
# The benchmark suite: the driver through the unixODBC Driver Manager against
# plain JDBC doing the same work, over the same stand-in DB2 data source and
# Derby archives, in one run. Usage: bench/run.sh [BUILD_DIR]  (`make bench`)
#
# Environment knobs:
#   BENCH_WARMUP (2), BENCH_ITERS (3)    runs per case before and while timing
#   BENCH_WARM_MS (3000)                 warm-up also lasts at least this long per case
#   BENCH_ROUNDS (3)                     JDBC and ODBC processes take turns this often
#   BENCH_FRESH=1                        rebuild the Derby database first
#   BENCH_LIB=tarvex                     measure the 8-bit library instead of tarvexu
#   BENCH_JVM_OPTS                       JVM options for both sides (-Xrs -Xms512m -Xmx512m)
#   BENCH_SKIP_MEM=1                     leave out the peak-memory runs
#   BENCH_NO_BUILD=1                     measure what is built, without rebuilding
#   BENCH_SKIP_NET=1                     leave out the insert through a Derby network server
#   BENCH_THREADING (2)                  the Driver Manager's Threading level in the driver
#                                        entry (2, as the shipped templates set; 0 to see what
#                                        the Driver Manager's per-connection lock costs)
#
# Exits non-zero when a case fails or the two sides' row counts differ, never
# because a figure is slow.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) bdir=$build ;; *) bdir=$root/$build ;; esac
warmup=${BENCH_WARMUP:-2}
iters=${BENCH_ITERS:-3}
rounds=${BENCH_ROUNDS:-3}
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
  if ! log=$(cmake --build "$bdir" --target odbc_bench "$libname" tv_db2jcc 2>&1); then
    printf '%s\n' "$log" | tail -30 >&2
    echo "bench: build failed" >&2
    exit 1
  fi
fi
lib="$bdir/src/exports/lib$libname.so"
zqlibs="$bdir/lib/zqlibs"
prog="$bdir/bench/odbc_bench"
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

jdbc() {  # jdbc OPTS ARGS...
  local opts=$1; shift
  # shellcheck disable=SC2086
  BENCH_T0=$(date +%s%N) java -Dfile.encoding=UTF-8 $opts $derby_opts -cp "$classes:$zqlibs/db2jcc.jar" JdbcBench "$@"
}
odbc() {  # odbc OPTS ARGS...
  local opts=$1; shift
  BENCH_T0=$(date +%s%N) QRX_JVM_OPTS="$opts $derby_opts" "$prog" "$@"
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
if [ "${BENCH_SKIP_NET:-0}" != 1 ]; then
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
# The sides take turns, round by round, so that a burst of load on the
# machine is shared between them rather than landing on one.
for round in $(seq 1 "$rounds"); do
  echo "== round $round/$rounds: JDBC ($warmup+ warm-up runs, at least $BENCH_WARM_MS ms, then $iters timed runs per case)"
  jdbc "$jvm_opts" run "$db" "$warmup" "$iters" | tee -a "$out/jdbc.txt"
  echo "== round $round/$rounds: ODBC through the Driver Manager, lib$libname.so"
  odbc "$jvm_opts" run tarvex_bench "$warmup" "$iters" | tee -a "$out/odbc.txt" || true
done
: > "$out/mem.txt"
if [ "${BENCH_SKIP_MEM:-0}" != 1 ]; then
  echo "== peak resident memory of a block fetch ($mem_opts)"
  for t in bench bench_1m; do
    jdbc "$mem_opts" mem "$db" "$t" | sed 's/^RESULT /RESULT jdbc_/' | tee -a "$out/mem.txt"
    odbc "$mem_opts" mem tarvex_bench "$t" | sed 's/^RESULT /RESULT odbc_/' | tee -a "$out/mem.txt" || true
  done
fi

stop_net

echo
awk -v lib="lib$libname.so" -v load0="$load_start" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" -v host="$(nproc) vCPUs, $(uname -m)" '
  function label(k) {
    if (k == "fetch_block") return "block fetch, SQL_C_CHAR"
    if (k == "fetch_typed") return "block fetch, native types"
    if (k == "fetch_rows") return "row-by-row fetch + GetData"
    if (k == "insert") return "insert, arrays of 1000"
    if (k == "insert_net") return "insert, network server"
    if (k == "small") return "prepared single-row SELECT"
    if (k == "connect_first") return "first connect (JVM start)"
    if (k == "connect_later") return "later connect"
    return k
  }
  # Appends the samples of one RESULT line to the list of key k.
  function collect(list, count, k,    i) {
    for (i = 4; i <= NF; i++) list[k, ++count[k]] = $i
  }
  function median(list, count, k,    i, j, n, v, t) {
    n = count[k]
    for (i = 1; i <= n; i++) v[i] = list[k, i] + 0
    for (i = 2; i <= n; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  # min/median/max of the samples, with decimals for times below 10 ms.
  function mmm(list, count, k,    i, lo, hi, m, f) {
    lo = hi = list[k, 1] + 0
    for (i = 2; i <= count[k]; i++) { if (list[k, i] + 0 < lo) lo = list[k, i] + 0; if (list[k, i] + 0 > hi) hi = list[k, i] + 0 }
    m = median(list, count, k)
    f = m < 10 ? "%.2f" : "%.0f"
    return sprintf(f "/" f "/" f, lo, m, hi)
  }
  FILENAME ~ /jdbc.txt$/ && $1 == "RESULT" { jrows[$2] = $3; collect(js, jn, $2); next }
  FILENAME ~ /odbc.txt$/ && $1 == "RESULT" {
    if ($3 == "n/a") { why = $0; sub(/^RESULT [^ ]+ n\/a /, "", why); na[$2] = why } else { orows[$2] = $3; collect(os, on, $2) }
    next
  }
  FILENAME ~ /mem.txt$/ && $1 == "RESULT" { if ($3 != "n/a") mem[$2] = $4; memseen = 1; next }
  END {
    n = split("fetch_block fetch_typed fetch_rows insert insert_net small connect_first connect_later", keys, " ")
    tgt["fetch_block"] = 0.9; tgt["fetch_typed"] = 0.8; tgt["fetch_rows"] = 0.7; tgt["insert"] = 0.9
    tgt["insert_net"] = 0.9; tgt["small"] = 0.8; tgt["connect_later"] = 0.3
    printf "Driver: %s on %s. Load average (1, 5, 15 min) at the start: %s, at the end: %s\n", lib, host, load0, load
    printf "Samples in ms, min/median/max over all rounds; ratio = JDBC median over ODBC median (higher is better).\n"
    printf "%-27s %7s %20s %20s %6s %s\n", "case", "rows", "JDBC ms", "ODBC ms", "ratio", "goal"
    failed = 0
    for (i = 1; i <= n; i++) {
      k = keys[i]
      if (!((k, 1) in js)) continue
      jm = median(js, jn, k)
      t = (k in tgt) ? sprintf(">= %.2f", tgt[k]) : "-"
      if (!((k, 1) in os)) {
        printf "%-27s %7s %20s %20s %6s %s  FAILED (ODBC: %s)\n", label(k), jrows[k], mmm(js, jn, k), "n/a", "", t,
               substr((k in na) ? na[k] : "no result", 1, 100)
        failed = 1
        continue
      }
      om = median(os, on, k)
      ratio = om > 0 ? jm / om : 0
      if (orows[k] != jrows[k]) { t = t "  FAILED: ROWS DIFFER (" orows[k] ")"; failed = 1 }
      else if (k in tgt) t = t (ratio >= tgt[k] ? "  met" : "  not met")
      printf "%-27s %7s %20s %20s %6.2f %s\n", label(k), k ~ /^connect/ ? "" : jrows[k], mmm(js, jn, k), mmm(os, on, k),
             ratio, t
    }
    for (k in na) if (!((k, 1) in js)) { printf "%-27s FAILED (ODBC: %s)\n", label(k), substr(na[k], 1, 100); failed = 1 }
    if ((("fail_1000", 1) in os) && (("fail_4000", 1) in os)) {
      a = median(os, on, "fail_1000"); b = median(os, on, "fail_4000")
      ratio = a > 0 ? b / a : 0
      printf "\nParameter arrays in which every row fails (duplicate key), embedded, ODBC only\n"
      printf "%-27s %20s %20s %6s %s\n", "case", "1,000 rows ms", "4,000 rows ms", "ratio", "goal"
      printf "%-27s %20s %20s %6.2f %s\n", "failing array", mmm(os, on, "fail_1000"), mmm(os, on, "fail_4000"), ratio,
             "<= 4.50" (ratio <= 4.5 ? "  met" : "  not met")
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
          printf "%-6s %14s %16s %9s %s\n", toupper(sides[s]), (a in mem) ? sprintf("%.1f", mem[a] / 1024) : "n/a",
                 (b in mem) ? sprintf("%.1f", mem[b] / 1024) : "n/a", "", t
        }
      }
    }
    exit failed
  }
' "$out/jdbc.txt" "$out/odbc.txt" "$out/mem.txt" | tee "$out/table.txt"
exit "${PIPESTATUS[0]}"
