#!/usr/bin/env bash
# Builds the native target and runs the main job: the sample host loads the library at run time
# and drives it. "--windows" runs the Windows build under Wine instead; "--forever" keeps the
# host printing its status table until interrupted (Ctrl-C), then it stops the module cleanly.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
windows=0
host_args=()
for arg in "$@"; do
  case "$arg" in
    --windows) windows=1 ;;
    --forever) host_args+=(--forever) ;;
    *) echo "usage: $0 [--windows] [--forever]" >&2; exit 2 ;;
  esac
done
# The system's texts are GBK; this terminal reads UTF-8. The converter ignores Ctrl-C so that
# the host, which catches it, can still report its clean stop.
to_terminal() { (trap '' INT; exec iconv -f GBK -t UTF-8); }
if [ $windows = 1 ]; then
  ./scripts/install-deps.sh windows
  cmake -S . -B build/win32 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" >/dev/null
  cmake --build build/win32 -j "$(nproc)" --target corvane_host
  trap '"$root/scripts/wine-prefix.sh" stop' EXIT
  ./scripts/wine-prefix.sh start --shared-only
  cd build/win32/bin && "$root/scripts/wine-run.sh" corvane_host.exe "${host_args[@]}" | to_terminal
else
  ./scripts/install-deps.sh native
  cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/native -j "$(nproc)" --target corvane_host
  cd build/native/bin && ./corvane_host "${host_args[@]}" | to_terminal
fi
