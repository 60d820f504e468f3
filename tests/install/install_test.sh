#!/usr/bin/env bash
# install_test.sh BUILD_DIR JAVA DERBYNET_JAR [PYTHON3 [SOURCE_DIR]]
# With SOURCE_DIR, first `make install` into a fresh build directory and a
# temporary prefix: it must install every file and build no test.
# Then the README's way in, as a new user takes it: install into a prefix, register
# both drivers with odbcinst from the installed templates under a private
# ODBCSYSINI, put the archive directory into the current user's registry, add
# the sample data sources, then run SQL with isql -v DSN against a Derby
# network server with authentication on (user and password only in odbc.ini)
# and with pyodbc against embedded Derby.
set -euo pipefail
. "$(dirname "$0")/../../scripts/test-time.sh"
build=$1 java=$2 derbynet=$3 python=${4:-} src=${5:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-install-XXXXXX")
server_pid=""
port=""
cleanup() {
  if [ -n "$server_pid" ]; then
    timeout "$(test_seconds 60)" "$java" -jar "$derbynet" shutdown -h 127.0.0.1 -p "$port" -user app -password secret \
      >/dev/null 2>&1 || kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

installed_files="lib/tarvex/libtarvexu.so lib/tarvex/libtarvex.so lib/tarvex/libcorvask.so
  share/tarvex/zqlibs/db2jcc.jar share/tarvex/zqlibs/db2jcc_license_cu.jar
  share/tarvex/zqlibs/db2jcc_license_cisuz.jar share/tarvex/zqlibs/derby.jar
  share/tarvex/zqlibs/derbyclient.jar share/tarvex/tarvexu-odbcinst.ini share/tarvex/tarvex-odbcinst.ini
  share/tarvex/odbc.ini.sample share/tarvex/registry.ini.sample"

# --- make install on a fresh build directory builds what it installs, no test,
# and needs no GoogleTest (CMake is told not to find it).
if [ -n "$src" ]; then
  fresh="$work/fresh"
  flags="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"
  command -v ccache >/dev/null && flags+=" -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
  make -C "$src" install BUILD="$fresh/build" PREFIX="$fresh/prefix" JOBS="${TARVEX_INSTALL_JOBS:-4}" \
    CMAKE_FLAGS="$flags" > "$work/make-install.log" 2>&1 || { tail -30 "$work/make-install.log"; fail "make install"; }
  for f in $installed_files; do
    [ -e "$fresh/prefix/$f" ] || fail "make install did not install $f"
  done
  built_tests=$(find "$fresh/build/tests" "$fresh/build/bench" -type f \( -name '*.o' -o -perm -u+x \) 2>/dev/null | head -5 || true)
  [ -z "$built_tests" ] || fail "make install built tests or benchmarks: $built_tests"
  rm -rf "$fresh"
fi

# --- DESTDIR stages the files; the templates name the final prefix.
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/tarvex >/dev/null
[ -f "$work/stage/opt/tarvex/lib/tarvex/libtarvexu.so" ] || fail "DESTDIR not honoured"
grep -q '^Driver=/opt/tarvex/lib/tarvex/libtarvexu.so$' "$work/stage/opt/tarvex/share/tarvex/tarvexu-odbcinst.ini" \
  || fail "template names the staging directory"

# --- The real install.
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
share="$prefix/share/tarvex"
for f in $installed_files; do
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
deadline=$((SECONDS + $(test_seconds 300)))
while [ "$SECONDS" -lt "$deadline" ]; do
  timeout "$(test_seconds 30)" "$java" -jar "$derbynet" ping -h 127.0.0.1 -p "$port" >/dev/null 2>&1 && break
  sleep 0.2
done

# --- The sample data sources, one per library, installed as the README says,
# pointed at this server; the embedded database under the user's home.
sed -e "s|\$HOME|$HOME|g" \
    -e "s|portNumber=1527|portNumber=$port|" -e "s|serverName=localhost|serverName=127.0.0.1|" \
    -e "s|^PWD=app|PWD=secret|" "$share/odbc.ini.sample" > "$work/dsns.ini"
odbcinst -i -s -h -f "$work/dsns.ini" >/dev/null
for dsn in tarvex_embedded tarvex_embedded_unicode tarvex_network tarvex_network_unicode; do
  odbcinst -q -s | grep -qx "\[$dsn\]" || fail "sample data source $dsn not installed"
done
grep -q "^Driver=Tarvex\$" "$HOME/.odbc.ini" || fail "no sample data source names the 8-bit library"

cd "$work"  # derby.log of the embedded engine lands here
export QRX_JVM_OPTS="-Dderby.system.home=$work${TARVEX_TEST_JVM_OPTS:+ $TARVEX_TEST_JVM_OPTS}"
for dsn in tarvex_network tarvex_network_unicode; do
  out=$(printf 'CREATE TABLE %s_t (id INTEGER, name VARCHAR(20))\nINSERT INTO %s_t VALUES (7, '"'"'seven'"'"')\nSELECT name FROM %s_t WHERE id = 7\n' \
        "$dsn" "$dsn" "$dsn" | timeout "$(test_seconds 120)" isql -v "$dsn" -b 2>&1) || fail "isql -v $dsn: $out"
  echo "$out" | grep -q 'seven' || fail "isql -v $dsn read no row: $out"
done
# iusql passes an empty user name too; the data source's stand.
out=$(echo "SELECT COUNT(*) FROM tarvex_network_t" | timeout "$(test_seconds 120)" iusql -v tarvex_network_unicode -b 2>&1) \
  || fail "iusql -v tarvex_network_unicode: $out"

# --- Text typed into isql on the 8-bit sample is stored and shown unchanged,
# in the database under the user's home.
greeting='Grüße 日本 😀'
out=$(printf "CREATE TABLE greet (id INTEGER, g VARCHAR(40))\nINSERT INTO greet VALUES (1, '%s')\nSELECT g FROM greet\n" \
      "$greeting" | LC_ALL=C.UTF-8 timeout "$(test_seconds 120)" isql -v tarvex_embedded -b 2>&1) || fail "isql -v tarvex_embedded: $out"
echo "$out" | grep -qF "$greeting" || fail "isql -v tarvex_embedded did not show '$greeting' back: $out"
[ -d "$HOME/.local/share/tarvex/sample" ] || fail "the sample database is not under the user's home"

# --- pyodbc, a Unicode client, on the Unicode sample: the row isql wrote
# reads back unchanged, and a value it binds does too.
if [ -n "$python" ] && "$python" -c 'import pyodbc' 2>/dev/null; then
  GREETING="$greeting" timeout "$(test_seconds 120)" "$python" - <<'PY' || fail "pyodbc"
import os
import pyodbc
greeting = os.environ["GREETING"]
c = pyodbc.connect("DSN=tarvex_embedded_unicode", autocommit=True)
got = c.execute("SELECT g FROM greet WHERE id = 1").fetchone()[0]
assert got == greeting, repr(got)
c.execute("INSERT INTO greet VALUES (?, ?)", 2, greeting)
got = c.execute("SELECT g FROM greet WHERE id = 2").fetchone()[0]
assert got == greeting, repr(got)
c.close()
PY
else
  echo "pyodbc not available: skipped that part" >&2
fi
echo "install test passed"
