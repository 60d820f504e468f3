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
      libderby-java libderbyclient-java
      googletest libgtest-dev)
if [ "${1:-}" != --build-only ]; then
  pkgs+=(clang libclang-rt-14-dev clang-tidy clang-format
         python3-pyodbc locales
         python3-pandas libdbd-odbc-perl php-cli php-odbc r-cran-rodbc)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
