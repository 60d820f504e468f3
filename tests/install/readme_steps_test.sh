#!/usr/bin/env bash
# readme_steps_test.sh SOURCE_DIR BUILD_DIR
# The README's Quick start, its network-server steps and its uninstall steps,
# run as written with a home of their own (the Quick start's `make install`
# becomes `cmake --install` of the tree already built, which installs the
# same files; the network server gets a free port in place of 1527, in the
# steps and in the data source). Between them a table is written into the
# sample database. Uninstalling must take away the installed files and the
# registrations and leave both databases byte for byte.
set -euo pipefail
src=$1 build=$2
. "$src/scripts/test-time.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-steps-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The first ```sh block after the first line that matches $1.
block() {
  awk -v start="$1" '
    !on && $0 ~ start { on = 1; next }
    on == 1 && /^```sh$/ { on = 2; next }
    on == 2 && /^```$/ { exit }
    on == 2 { print }' "$src/README.md"
}
quick=$(block '^## Quick start')
network=$(block '^## The network server')
uninstall=$(block '^To uninstall')
[ -n "$quick" ] || fail "no sh block in the README's Quick start"
[ -n "$uninstall" ] || fail "no sh block after the README's 'To uninstall'"
[ -n "$network" ] || fail "no sh block in the README's network server section"

prefix_of_quick=$(sed -n 's|^make install PREFIX=\([^ ]*\).*|\1|p' <<<"$quick")
[ -n "$prefix_of_quick" ] || fail "the Quick start has no 'make install PREFIX=...' line"
quick=$(sed -e '/^git clone /d' \
            -e 's|^make install PREFIX=\([^ ]*\).*|cmake --install "$TV_BUILD" --prefix \1 >/dev/null|' <<<"$quick")
# P stands for the install's prefix: the Quick start's.
uninstall=$(sed -e "s|\\bP/|$prefix_of_quick/|g" -e "s|PREFIX=P\\b|PREFIX=$prefix_of_quick|g" <<<"$uninstall")

export HOME="$work/home" TV_BUILD="$build"
# unixODBC takes the user's odbc.ini from the password file's home, not HOME.
export ODBCINI="$HOME/.odbc.ini"
unset ODBCSYSINI QRX_REGISTRY QRX_DEBUGFILE DESTDIR
export QRX_JVM_OPTS="-Dderby.stream.error.file=$work/derby.log${TARVEX_TEST_JVM_OPTS:+ $TARVEX_TEST_JVM_OPTS}"
mkdir -p "$HOME"
cd "$work"

out=$(timeout "$(test_seconds 300)" bash -euo pipefail -c "$quick" 2>&1) || fail "the Quick start's steps: $out"
eval "$(grep '^export ODBCSYSINI=' <<<"$quick")"  # the line the README puts into the shell profile
prefix=$(eval echo "$prefix_of_quick")
list="$prefix/share/tarvex/installed-files"
[ -f "$list" ] || fail "the install wrote no $list"
installed=$(cat "$list")

data="$prefix/share/tarvex"
out=$(printf 'CREATE TABLE kept (id INTEGER)\nINSERT INTO kept VALUES (42)\n' \
      | timeout "$(test_seconds 120)" isql -v -b tarvex_embedded 2>&1) || fail "writing into the sample database: $out"
[ -f "$data/sample/service.properties" ] || fail "the sample database is not under $data/sample"
# The network server's steps: the server must answer before isql connects
# (started in the background, it takes seconds), and stops at the end.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
sed -i "s|portNumber=1527|portNumber=$port|" "$ODBCINI"
out=$(timeout "$(test_seconds 300)" bash -euo pipefail -c "$(sed "s/1527/$port/g" <<<"$network")" 2>&1 </dev/null) || {
  java -jar /usr/share/java/derbynet.jar shutdown -h localhost -p "$port" >/dev/null 2>&1 || true
  fail "the network server's steps: $out"
}
grep -q 'Connected!' <<<"$out" || fail "isql did not connect to the network server: $out"
[ -f "$data/server/sample/service.properties" ] || fail "the server's database is not under $data/server/sample"
databases() { (cd "$data" && find sample server -type f -print0 | sort -z | xargs -0 sha256sum); }
before=$(databases)

out=$(cd "$src" && timeout "$(test_seconds 120)" bash -euo pipefail -c "$uninstall" 2>&1) || fail "the uninstall steps: $out"

[ -d "$data/sample" ] || fail "uninstalling removed the sample database"
after=$(databases 2>/dev/null || true)
[ "$before" = "$after" ] || fail "uninstalling changed the databases: before
$before
after
$after"
while IFS= read -r f; do
  [ ! -e "$f" ] && [ ! -L "$f" ] || fail "uninstalling left $f"
done <<<"$installed"
[ ! -d "$prefix/lib/tarvex" ] || fail "uninstalling left $prefix/lib/tarvex"
[ ! -d "$data/zqlibs" ] || fail "uninstalling left $data/zqlibs"
odbcinst -q -d 2>/dev/null | grep -q '^\[Tarvex' && fail "a driver is still registered: $(odbcinst -q -d)"
odbcinst -q -s 2>/dev/null | grep -q '^\[tarvex_' && fail "a data source is still registered: $(odbcinst -q -s)"
echo "README steps test passed"
