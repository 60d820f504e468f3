#!/usr/bin/env bash
# The layer check passes on the tree, and fails on a file that skips a layer
# (the front end including the SQL analyser, which it does not name) and on
# one that climbs (the support library including the front end): both would
# compile, as the include roots of the libraries a layer names reach further.
set -euo pipefail
root=${1:?source tree}
check="$root/scripts/check-layers.py"
python3 "$check" "$root"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$root" && find src platform java -name CMakeLists.txt -print0 | xargs -0 -I{} cp --parents {} "$work")
expect_refused() {
  local file=$1 line=$2 want=$3 out
  mkdir -p "$(dirname "$work/$file")"
  echo "$line" > "$work/$file"
  if out=$(python3 "$check" "$work"); then
    echo "not refused: $file with $line"
    exit 1
  fi
  case $out in *"$want"*) ;; *) echo "refused without naming it: $out"; exit 1 ;; esac
  rm "$work/$file"
}
expect_refused src/odbc/skips.cpp '#include "analyser/analyser.h"' 'src/odbc/skips.cpp: includes "analyser/analyser.h", of tv_analyser, which tv_odbc does not name'
expect_refused src/util/climbs.h '#include "odbc/records.h"' 'src/util/climbs.h: includes "odbc/records.h", of tv_odbc, which tv_util does not name'
echo "layer check: passes on the tree, refuses a skipped and a climbing include"
