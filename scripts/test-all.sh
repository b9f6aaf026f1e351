#!/usr/bin/env bash
# Builds both targets and runs every test on both: natively, then the Windows build under Wine.
# Each target's tests end with its consumer test: the installed tree (Linux) or the bundle
# (Windows) used by a host project of its own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"

./scripts/install-deps.sh windows  # the native packages included
./scripts/check-layers.sh

# Warnings are errors here whatever a cached configuration says.
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON >/dev/null
cmake --build build/native -j "$jobs"
cmake -S . -B build/win32 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" >/dev/null
cmake --build build/win32 -j "$jobs"

status=0
echo "== native tests"
ctest --test-dir build/native --output-on-failure -j "$jobs" || status=1
./scripts/consumer-test.sh native || status=1

echo "== Windows tests under Wine"
trap '"$root/scripts/wine-prefix.sh" stop' EXIT
start=$(date +%s)
./scripts/wine-prefix.sh start
echo "Wine ready after $(( $(date +%s) - start )) s"
ctest --test-dir build/win32 --output-on-failure -j "$jobs" || status=1
./scripts/consumer-test.sh win32 || status=1

exit $status
