#!/usr/bin/env bash
# Registers the freshly built driver with a private unixODBC configuration and
# shows the Driver Manager loading it.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
lib="$root/$build/src/exports/libtarvexu.so"
[ -f "$lib" ] || { echo "driver not built: $lib" >&2; exit 1; }
cfg=$(mktemp -d)
trap 'rm -rf "$cfg"' EXIT
cat > "$cfg/odbcinst.ini" <<INI
[Tarvex]
Description=Kestrane DB2 Driver (Zenquill)(Unicode)
Driver=$lib
DontDLClose=1
INI
cat > "$cfg/odbc.ini" <<INI
[ODBC Data Sources]
tarvex_demo=Tarvex

[tarvex_demo]
Driver=Tarvex
INI
export ODBCSYSINI="$cfg" ODBCINI="$cfg/odbc.ini"
echo "== drivers known to the Driver Manager"
odbcinst -q -d
echo "== connecting to tarvex_demo through the Driver Manager"
# The driver answers from its own library; connecting is not part of it yet.
isql -v tarvex_demo </dev/null || true
