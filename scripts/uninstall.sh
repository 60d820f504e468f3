#!/bin/sh
# uninstall.sh PREFIX: removes what `make install PREFIX=PREFIX` put in place
# (DESTDIR, when set, in front of every path, as the install had it). The
# install listed its files in PREFIX/share/tarvex/installed-files; those are
# removed, then their directories when nothing else is left in them, so the
# databases a user keeps there (the sample's, a network server's) stay.
set -eu
prefix=${1:?usage: uninstall.sh PREFIX}
dest=${DESTDIR:-}
list="$dest$prefix/share/tarvex/installed-files"
if [ ! -f "$list" ]; then
  echo "uninstall: no $list: nothing was installed under $prefix, or an older install that kept no list" >&2
  echo "uninstall: (install this version there again, then uninstall)" >&2
  exit 1
fi
dirs=""
while IFS= read -r f; do
  [ -n "$f" ] || continue
  rm -f -- "$dest$f"
  dirs="$dirs$(dirname -- "$dest$f")
"
done < "$list"
# Deepest first, so that share/tarvex goes after share/tarvex/zqlibs.
printf '%s' "$dirs" | sort -u -r | while IFS= read -r d; do
  rmdir --ignore-fail-on-non-empty -- "$d" 2>/dev/null || true
done
