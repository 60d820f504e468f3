#!/usr/bin/env bash
# The layer check passes on the tree, and fails on a file that skips a layer
# (the front end including the SQL analyser, which it does not name) and on
# one that climbs (the support library including the front end): both would
# compile, as the include roots of the libraries a layer names reach further.
# Both also in angle brackets, and any include that walks up with "..": the
# compiler finds that one from the including file's folder, whatever the
# include roots say.
# It also fails on a header including a layer its library names privately
# (whoever includes the header could not compile it) and on a layer passed on
# to consumers that no header needs.
set -euo pipefail
root=${1:?source tree}
check="$root/scripts/check-layers.py"
python3 "$check" "$root"

# A copy of the declarations and the headers: the check passes on it as on the tree.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$root" && find src platform java \( -name CMakeLists.txt -o -name '*.h' \) -print0 |
  xargs -0 -I{} cp --parents {} "$work")
python3 "$check" "$work" > /dev/null
expect_refused() {
  local what=$1 want=$2 out
  if out=$(python3 "$check" "$work"); then
    echo "not refused: $what"
    exit 1
  fi
  case $out in *"$want"*) ;; *) echo "refused without naming it: $out"; exit 1 ;; esac
}
with_file() {
  local file=$1 line=$2 want=$3
  echo "$line" > "$work/$file"
  expect_refused "$file with $line" "$want"
  rm "$work/$file"
}
with_file src/odbc/skips.cpp '#include "analyser/analyser.h"' 'src/odbc/skips.cpp: includes "analyser/analyser.h", of tv_analyser, which tv_odbc does not name'
with_file src/util/climbs.h '#include "odbc/records.h"' 'src/util/climbs.h: includes "odbc/records.h", of tv_odbc, which tv_util does not name'
with_file src/odbc/skips.cpp '#include <analyser/analyser.h>' 'src/odbc/skips.cpp: includes "analyser/analyser.h", of tv_analyser, which tv_odbc does not name'
with_file src/util/climbs.cpp '#include <odbc/records.h>' 'src/util/climbs.cpp: includes "odbc/records.h", of tv_odbc, which tv_util does not name'
with_file src/odbc/skips.cpp '#include "../analyser/analyser.h"' 'src/odbc/skips.cpp: includes "../analyser/analyser.h" (src/analyser/analyser.h), climbing out of its folder'
with_file src/util/climbs.cpp '#include "../xa/xa_hook.h"' 'src/util/climbs.cpp: includes "../xa/xa_hook.h" (src/xa/xa_hook.h), climbing out of its folder'
with_file src/xa/walks.cpp '#include "../xa/xa_hook.h"' 'src/xa/walks.cpp: includes "../xa/xa_hook.h" (src/xa/xa_hook.h), climbing out of its folder'
with_file src/wiring/leaks.h '#include "drv_jdbc/agent_table.h"' 'src/wiring/leaks.h: a header including "drv_jdbc/agent_table.h", of tv_drv_jdbc, which tv_wiring names in DEPENDS, not PUBLIC_DEPENDS'
sed -i 's/DEPENDS tv_drv_jdbc tv_scrs tv_xa PUBLIC_DEPENDS tv_agent_api/DEPENDS tv_drv_jdbc tv_scrs PUBLIC_DEPENDS tv_agent_api tv_xa/' "$work/src/wiring/CMakeLists.txt"
expect_refused "the wiring passing the XA layer on" 'tv_wiring: names tv_xa in PUBLIC_DEPENDS, but none of its headers includes it'
echo "layer check: passes on the tree, refuses a skipped and a climbing include (quoted, angled or by ..), a header over a private layer and a public layer no header needs"
