#!/usr/bin/env bash
# The driver's main job on the embedded default: registers the freshly built
# drivers with a private unixODBC configuration, points them at the stand-in
# DB2 archives, runs SQL through the Driver Manager against an embedded Derby
# database created in a temporary directory, and reads what was stored back
# through the other library to check that the text arrived as it was typed.
#
# The SQL goes through isql and the 8-bit library: isql hands the driver the
# bytes it reads, and the 8-bit library takes them as UTF-8. (unixODBC's iusql
# widens each byte of its input to a UTF-16 unit on its own, so non-ASCII text
# typed into it is stored as other characters; see the README.)
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build="$root/$build" ;; esac
libu="$build/src/exports/libtarvexu.so"
liba="$build/src/exports/libtarvex.so"
zqlibs="$build/lib/zqlibs"
for lib in "$libu" "$liba"; do
  [ -f "$lib" ] || { echo "driver not built: $lib" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/odbcinst.ini" <<INI
[Tarvex]
Description=Kestrane DB2 Driver (Zenquill)
Driver=$liba
DontDLClose=1
Threading=2

[Tarvex Unicode]
Description=Kestrane DB2 Driver (Zenquill)(Unicode)
Driver=$libu
DontDLClose=1
Threading=2
INI
cat > "$work/odbc.ini" <<INI
[ODBC Data Sources]
tarvex_demo=Tarvex
tarvex_demo_unicode=Tarvex Unicode

[tarvex_demo]
Driver=Tarvex
URLString=databaseName=$work/demo;createDatabase=create

[tarvex_demo_unicode]
Driver=Tarvex Unicode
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
echo "== running SQL on the embedded Derby database through the Driver Manager (isql, libtarvex)"
isql -v tarvex_demo -b <<'SQL'
CREATE TABLE demo (id INTEGER PRIMARY KEY, name VARCHAR(40), price DECIMAL(10,2), born DATE)
INSERT INTO demo VALUES (1, 'Åsa', 12.50, '1990-01-02'), (2, 'Zoë', NULL, '2001-12-31')
SELECT * FROM demo ORDER BY id
SQL
echo "== reading the rows back through the Unicode library (pyodbc, libtarvexu)"
# Debian's python3, which python3-pyodbc serves (another python3 may come first on PATH).
/usr/bin/python3 - <<'PY'
import sys
import pyodbc

conn = pyodbc.connect("DSN=tarvex_demo_unicode")
rows = [tuple(r) for r in conn.cursor().execute("SELECT id, name FROM demo ORDER BY id")]
conn.close()
want = [(1, "\u00c5sa"), (2, "Zo\u00eb")]
for row in rows:
    points = " ".join("U+%04X" % ord(c) for c in row[1])
    print("%d %s (%s)" % (row[0], row[1], points))
if rows != want:
    print("stored text differs from what was typed: expected %r" % want, file=sys.stderr)
    sys.exit(1)
print("stored text matches what was typed")
PY
