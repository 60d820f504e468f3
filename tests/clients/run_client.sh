#!/usr/bin/env bash
# Runs one real client against the built driver: a private unixODBC
# configuration whose data source "testdsn" names LIB and an embedded Derby
# database in a temporary directory, then CLIENT SCRIPT (php, perl or
# Rscript; R under an 8 MiB stack limit, so that the limit is known).
# Exit 77 when the client or its ODBC module is not installed.
set -euo pipefail
client=$1 script=$2 lib=$3 zqlibs=$4
case "$client" in
  php) mods=$(php -m 2>/dev/null || true)
       grep -qx odbc <<<"$mods" && grep -qx PDO_ODBC <<<"$mods" || { echo "php-odbc not installed"; exit 77; } ;;
  perl) perl -MDBD::ODBC -e 1 2>/dev/null || { echo "DBD::ODBC not installed"; exit 77; } ;;
  Rscript) Rscript -e 'library(RODBC)' >/dev/null 2>&1 || { echo "RODBC not installed"; exit 77; }
           ulimit -s 8192 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/../../scripts/odbc-sandbox.sh"
. "$(dirname "$0")/../../scripts/test-time.sh"
odbc_sandbox "$work" "$lib" testdsn "databaseName=$work/db;createDatabase=create" "$zqlibs" \
  "-Xrs${TARVEX_TEST_JVM_OPTS:+ $TARVEX_TEST_JVM_OPTS}"
export LC_ALL=C.UTF-8
if [ "$(basename "$lib")" = libtarvexu.so ]; then export TV_WIDE_LIBRARY=1; fi
cd "$work"
timeout "$(test_seconds 540)" "$client" "$script"
