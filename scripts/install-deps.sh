#!/usr/bin/env bash
# install-deps.sh [--build-only]
# Installs the Debian packages the driver needs to build, test and run,
# skipping those already present; --build-only installs only what building
# and installing the driver needs (make install). Needs root (or sudo) only
# when something is missing.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config bison flex
      unixodbc-dev unixodbc odbcinst
      default-jdk-headless
      libderby-java libderbyclient-java)
if [ "${1:-}" != --build-only ]; then
  pkgs+=(googletest libgtest-dev clang libclang-rt-14-dev clang-tidy clang-format
         python3-pyodbc locales
         python3-pandas libdbd-odbc-perl php-cli php-odbc r-cran-rodbc)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
as_root="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
# Without root and without a working sudo (a Debian installed with a root
# password has no sudo), say what root must run instead of failing on sudo.
need_root() {
  echo "install-deps.sh: could not install the missing Debian packages. As root (su -, or a root shell), run" >&2
  echo "  $as_root" >&2
  echo "then run this command again." >&2
  exit 1
}
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || need_root
  SUDO=(sudo)
fi
"${SUDO[@]}" apt-get update -qq || need_root
DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" || need_root
