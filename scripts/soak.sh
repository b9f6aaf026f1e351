#!/usr/bin/env bash
# Builds and runs the soak (tests/soak, docs/sanitizers.md): host threads call every export at
# random over many channels while accessors are killed and bad datagrams arrive; at the end
# nothing may hang, leak or be left behind.
#   scripts/soak.sh [--sanitize | --tsan | --windows] [--no-build] [--seconds N] [--seed S]
#                   [--threads T] [--channels C] [other corvane_soak options]
# Plain: build/native. --sanitize: ASan and UBSan in build/asan. --tsan: ThreadSanitizer in
# build/tsan. A sanitized run also fails on any sanitizer report of the soak or its accessors.
# --windows: the 32-bit build in build/win32 under Wine (the prefix must be started:
# scripts/wine-prefix.sh start).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/sanitizer-env.sh

build=build/native
options=()
kind=plain
configure=1
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) kind=asan build=build/asan options=(-DCORVANE_SANITIZE=ON) ;;
    --tsan) kind=tsan build=build/tsan options=(-DCORVANE_TSAN=ON) ;;
    --windows)
      kind=windows build=build/win32
      options=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake")
      ;;
    --no-build) configure=0 ;;
    *) args+=("$1") ;;
  esac
  shift
done

if [ $configure = 1 ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON \
    "${options[@]}" >/dev/null
  cmake --build "$build" --target corvane_soak
fi

status=0
if [ $kind = plain ]; then
  "$build/bin/corvane_soak" "${args[@]}" || status=1
elif [ $kind = windows ]; then
  (cd "$build/bin" && "$root/scripts/wine-run.sh" ./corvane_soak.exe "${args[@]}") || status=1
else
  reports="$root/$build/sanitizer-reports/soak"
  sanitizer_env "$reports"
  "$build/bin/corvane_soak" "${args[@]}" || status=1
  sanitizer_reports "$reports" || status=1
fi
exit $status
