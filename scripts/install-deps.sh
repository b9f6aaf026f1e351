#!/usr/bin/env bash
# Installs the Debian packages that the named jobs need, and nothing else:
#   native   build and test the Linux target, run the native demo
#   windows  native, plus the mingw-w64 cross compiler and Wine (32-bit programs made runnable)
#   fuzz     native, plus clang and its libFuzzer runtime
#   bench    native, plus the benchmark library
#   tidy     native, plus clang-tidy and the mingw-w64 cross compiler (its headers, no Wine)
#   cache    ccache, which the builds use when it is there (the test command asks for it)
# No job named: all of them. With nothing missing it needs no root and changes nothing; with
# packages missing and no root it names them and fails.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

usage() {
  echo "usage: $0 [native|windows|fuzz|bench|tidy]..." >&2
  exit 2
}

[ $# -gt 0 ] || set -- native windows fuzz bench tidy cache
native=(cmake g++ ninja-build googletest libgtest-dev libgmock-dev libcli11-dev pkgconf)
wanted=()
i386=0
for job in "$@"; do
  case "$job" in
    native) wanted+=("${native[@]}") ;;
    windows)
      wanted+=("${native[@]}" g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386)
      i386=1
      ;;
    fuzz) wanted+=("${native[@]}" clang libclang-rt-14-dev) ;;
    bench) wanted+=("${native[@]}" libbenchmark-dev) ;;
    tidy) wanted+=("${native[@]}" clang-tidy g++-mingw-w64-i686-posix binutils-mingw-w64-i686) ;;
    cache) wanted+=(ccache) ;;
    *) usage ;;
  esac
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for p in "${wanted[@]}"; do
  case " ${missing[*]} " in *" $p "*) continue ;; esac
  installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages: ${missing[*]}; run as root to install them" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ $i386 = 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ $i386 = 1 ]; then
  exec "$here/enable-i386.sh"
fi
