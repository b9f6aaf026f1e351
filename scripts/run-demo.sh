#!/usr/bin/env bash
# Builds the native target and runs the main job: the sample host loads the library at run time
# and drives it. "--windows" runs the Windows build under Wine instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
if [ "${1:-}" = "--windows" ]; then
  ./scripts/install-deps.sh windows
  cmake -S . -B build/win32 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" >/dev/null
  cmake --build build/win32 -j "$(nproc)" --target corvane_host
  trap '"$root/scripts/wine-prefix.sh" stop' EXIT
  ./scripts/wine-prefix.sh start
  # The host writes GBK, as a Chinese Windows console expects; this terminal reads UTF-8.
  cd build/win32/bin && "$root/scripts/wine-run.sh" corvane_host.exe | iconv -f GBK -t UTF-8
else
  ./scripts/install-deps.sh native
  cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/native -j "$(nproc)" --target corvane_host
  # The system's texts are GBK; this terminal reads UTF-8.
  cd build/native/bin && ./corvane_host | iconv -f GBK -t UTF-8
fi
