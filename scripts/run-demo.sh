#!/usr/bin/env bash
# The driver's main job on the embedded default: registers the freshly built
# driver with a private unixODBC configuration, points it at the stand-in DB2
# archives, and runs SQL through the Driver Manager against an embedded Derby
# database created in a temporary directory.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
lib="$root/$build/src/exports/libtarvexu.so"
zqlibs="$root/$build/lib/zqlibs"
[ -f "$lib" ] || { echo "driver not built: $lib" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/odbcinst.ini" <<INI
[Tarvex]
Description=Kestrane DB2 Driver (Zenquill)(Unicode)
Driver=$lib
DontDLClose=1
INI
cat > "$work/odbc.ini" <<INI
[ODBC Data Sources]
tarvex_demo=Tarvex

[tarvex_demo]
Driver=Tarvex
URLString=databaseName=$work/demo;createDatabase=create
INI
cat > "$work/registry.ini" <<INI
[HKEY_LOCAL_MACHINE\\Software\\Kestrane Software\\6.0]
ZQLibs=$zqlibs
INI
export ODBCSYSINI="$work" ODBCINI="$work/odbc.ini" QRX_REGISTRY="$work/registry.ini"
export QRX_JVM_OPTS="-Xrs -Dderby.system.home=$work -Dderby.stream.error.file=$work/derby.log"
echo "== drivers known to the Driver Manager"
odbcinst -q -d
echo "== running SQL on the embedded Derby database through the Driver Manager (iusql, libtarvexu)"
iusql -v tarvex_demo -b <<'SQL'
CREATE TABLE demo (id INTEGER PRIMARY KEY, name VARCHAR(40), price DECIMAL(10,2), born DATE)
INSERT INTO demo VALUES (1, 'Åsa', 12.50, '1990-01-02'), (2, 'Zoë', NULL, '2001-12-31')
SELECT * FROM demo ORDER BY id
SQL
