#!/usr/bin/env bash
# install_test.sh BUILD_DIR JAVA DERBYNET_JAR [PYTHON3]
# The README's way in, as a new user takes it: install into a prefix, register
# both drivers with odbcinst from the installed templates under a private
# ODBCSYSINI, put the archive directory into the current user's registry, add
# the sample data sources, then run SQL with isql -v DSN against a Derby
# network server with authentication on (user and password only in odbc.ini)
# and with pyodbc against embedded Derby.
set -euo pipefail
build=$1 java=$2 derbynet=$3 python=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-install-XXXXXX")
server_pid=""
port=""
cleanup() {
  if [ -n "$server_pid" ]; then
    timeout 60 "$java" -jar "$derbynet" shutdown -h 127.0.0.1 -p "$port" -user app -password secret \
      >/dev/null 2>&1 || kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# --- DESTDIR stages the files; the templates name the final prefix.
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/tarvex >/dev/null
[ -f "$work/stage/opt/tarvex/lib/tarvex/libtarvexu.so" ] || fail "DESTDIR not honoured"
grep -q '^Driver=/opt/tarvex/lib/tarvex/libtarvexu.so$' "$work/stage/opt/tarvex/share/tarvex/tarvexu-odbcinst.ini" \
  || fail "template names the staging directory"

# --- The real install.
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
share="$prefix/share/tarvex"
for f in lib/tarvex/libtarvexu.so lib/tarvex/libtarvex.so lib/tarvex/libcorvask.so \
         share/tarvex/zqlibs/db2jcc.jar share/tarvex/zqlibs/db2jcc_license_cu.jar \
         share/tarvex/zqlibs/db2jcc_license_cisuz.jar share/tarvex/zqlibs/derby.jar \
         share/tarvex/zqlibs/derbyclient.jar share/tarvex/tarvexu-odbcinst.ini share/tarvex/tarvex-odbcinst.ini \
         share/tarvex/odbc.ini.sample share/tarvex/registry.ini.sample; do
  [ -e "$prefix/$f" ] || fail "not installed: $f"
done

# --- Register both drivers from the templates, as the README says.
export ODBCSYSINI="$work/etc" ODBCINI="$work/home/.odbc.ini" HOME="$work/home"
mkdir -p "$ODBCSYSINI" "$HOME"
touch "$ODBCSYSINI/odbcinst.ini" "$ODBCSYSINI/odbc.ini"
unset QRX_REGISTRY QRX_DEBUGFILE JAVA_HOME
odbcinst -i -d -f "$share/tarvexu-odbcinst.ini" >/dev/null
odbcinst -i -d -f "$share/tarvex-odbcinst.ini" >/dev/null
drivers=$(odbcinst -q -d)
echo "$drivers" | grep -qx '\[Tarvex Unicode\]' || fail "Unicode driver not registered: $drivers"
echo "$drivers" | grep -qx '\[Tarvex\]' || fail "8-bit driver not registered: $drivers"
grep -q '^DontDLClose=1' "$ODBCSYSINI/odbcinst.ini" || fail "DontDLClose lost in registration"

# --- The archive directory in the current user's registry file.
mkdir -p "$HOME/.kestrane"
sed 's/^\[HKEY_LOCAL_MACHINE/[HKEY_CURRENT_USER/' "$share/registry.ini.sample" > "$HOME/.kestrane/registry.ini"
grep -q "^ZQLibs=$share/zqlibs\$" "$HOME/.kestrane/registry.ini" || fail "registry sample lacks ZQLibs"

# --- A network server that wants a password.
port=$("${python:-python3}" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/server"
printf 'derby.connection.requireAuthentication=true\nderby.authentication.provider=BUILTIN\nderby.user.app=secret\n' \
  > "$work/server/derby.properties"
"$java" -Dderby.system.home="$work/server" -jar "$derbynet" start -h 127.0.0.1 -p "$port" -noSecurityManager \
  > "$work/server/out.txt" 2>&1 &
server_pid=$!
for _ in $(seq 1 150); do
  timeout 30 "$java" -jar "$derbynet" ping -h 127.0.0.1 -p "$port" >/dev/null 2>&1 && break
  sleep 0.2
done

# --- The sample data sources, pointed at this server and a private directory.
sed -e "s|databaseName=/tmp/tarvex-sample|databaseName=$work/embedded|" \
    -e "s|portNumber=1527|portNumber=$port|" -e "s|serverName=localhost|serverName=127.0.0.1|" \
    -e "s|^PWD=app|PWD=secret|" "$share/odbc.ini.sample" > "$work/dsns.ini"
# The same network data source through the 8-bit library.
sed -n '/^\[tarvex_network\]/,$p' "$work/dsns.ini" | sed -e 's/^\[tarvex_network\]/[tarvex_network8]/' \
  -e 's/^Driver=Tarvex Unicode/Driver=Tarvex/' >> "$work/dsns.ini"
odbcinst -i -s -h -f "$work/dsns.ini" >/dev/null
odbcinst -q -s | grep -qx '\[tarvex_network\]' || fail "sample data sources not installed"

cd "$work"  # derby.log of the embedded engine lands here
export QRX_JVM_OPTS="-Dderby.system.home=$work${TARVEX_TEST_JVM_OPTS:+ $TARVEX_TEST_JVM_OPTS}"
for dsn in tarvex_network tarvex_network8; do
  out=$(printf 'CREATE TABLE %s_t (id INTEGER, name VARCHAR(20))\nINSERT INTO %s_t VALUES (7, '"'"'seven'"'"')\nSELECT name FROM %s_t WHERE id = 7\n' \
        "$dsn" "$dsn" "$dsn" | timeout 120 isql -v "$dsn" -b 2>&1) || fail "isql -v $dsn: $out"
  echo "$out" | grep -q 'seven' || fail "isql -v $dsn read no row: $out"
done
# iusql passes an empty user name too; the data source's stand.
out=$(echo "SELECT COUNT(*) FROM tarvex_network_t" | timeout 120 iusql -v tarvex_network -b 2>&1) \
  || fail "iusql -v tarvex_network: $out"

# --- pyodbc, a Unicode client, on the embedded sample.
if [ -n "$python" ] && "$python" -c 'import pyodbc' 2>/dev/null; then
  timeout 120 "$python" - <<'PY' || fail "pyodbc"
import pyodbc
c = pyodbc.connect("DSN=tarvex_embedded", autocommit=True)
c.execute("CREATE TABLE p (id INTEGER, name VARCHAR(20))")
c.execute("INSERT INTO p VALUES (?, ?)", 1, "Åsa")
assert c.execute("SELECT name FROM p").fetchone()[0] == "Åsa"
c.close()
PY
else
  echo "pyodbc not available: skipped that part" >&2
fi
echo "install test passed"
