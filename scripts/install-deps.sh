#!/usr/bin/env bash
# Installs what building and testing both targets needs on a fresh Debian machine.
set -euo pipefail

need=()
have() { command -v "$1" >/dev/null 2>&1; }
pkg_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

for p in cmake g++ make googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev \
         g++-mingw-w64-i686-posix binutils-mingw-w64-i686 ninja-build; do
  pkg_installed "$p" || need+=("$p")
done
wine_needed=0
if ! pkg_installed wine32:i386 || ! have wine; then wine_needed=1; fi

if [ ${#need[@]} -eq 0 ] && [ $wine_needed -eq 0 ]; then
  exec "$(dirname "$0")/enable-i386.sh"
fi
if [ "$(id -u)" != 0 ]; then
  echo "missing packages: ${need[*]} $([ $wine_needed = 1 ] && echo wine wine32:i386); run as root to install" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ $wine_needed -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
pkgs=("${need[@]}")
[ $wine_needed -eq 1 ] && pkgs+=(wine wine32:i386)
apt-get install -y -qq --no-install-recommends "${pkgs[@]}" >/dev/null
exec "$(dirname "$0")/enable-i386.sh"
