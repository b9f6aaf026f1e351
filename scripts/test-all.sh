#!/usr/bin/env bash
# Builds both targets and runs every test on both: natively, then under AddressSanitizer and
# UBSan, then the Windows build under Wine. Each target's tests end with its consumer test: the
# installed tree (Linux) or the bundle (Windows) used by a host project of its own. The native
# build also runs the soak for 60 s, the sanitized one and the Windows one under Wine for 20 s
# (scripts/soak.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
source scripts/sanitizer-env.sh

./scripts/install-deps.sh windows  # the native packages included
./scripts/check-layers.sh

# Warnings are errors here whatever a cached configuration says.
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON >/dev/null
cmake --build build/native -j "$jobs"

status=0
# What failed is told again at the end, where a log cut to its tail still shows it.
failed=()
failure_lines=()
failed_tests() {  # <build dir> <what>: the failed tests' names and their failure lines
  local names lines
  names="$(cut -d: -f2 "$1/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | tr '\n' ' ' || true)"
  lines="$(grep -a -A4 -E ': Failure$|Timeout|Subprocess aborted|Exception:' \
    "$1/Testing/Temporary/LastTest.log" 2>/dev/null | head -n 60 || true)"
  failed+=("$2: ${names:-see above}")
  failure_lines+=("$lines")
}
echo "== native tests"
ctest --test-dir build/native --output-on-failure -j "$jobs" || { status=1; failed_tests build/native "native tests"; }
./scripts/consumer-test.sh native || { status=1; failed+=("native consumer test"); }
echo "== soak, 60 s"
./scripts/soak.sh --no-build --seconds 60 || { status=1; failed+=("native soak"); }

# Every process of the sanitized run, the accessors the tests start included, writes its
# reports into one folder; any report fails the run.
echo "== native tests under AddressSanitizer and UBSan"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON \
  -DCORVANE_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$jobs"
reports="$root/build/asan/sanitizer-reports/tests"
sanitizer_env "$reports"
ctest --test-dir build/asan --output-on-failure -j "$jobs" || { status=1; failed_tests build/asan "sanitized tests"; }
sanitizer_reports "$reports" || { status=1; failed+=("sanitizer reports"); }
unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS
echo "== soak under AddressSanitizer and UBSan, 20 s"
./scripts/soak.sh --sanitize --no-build --seconds 20 || { status=1; failed+=("sanitized soak"); }

cmake -S . -B build/win32 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" >/dev/null
cmake --build build/win32 -j "$jobs"

echo "== Windows tests under Wine"
trap '"$root/scripts/wine-prefix.sh" stop' EXIT
start=$(date +%s)
./scripts/wine-prefix.sh start
echo "Wine ready after $(( $(date +%s) - start )) s"
ctest --test-dir build/win32 --output-on-failure -j "$jobs" || { status=1; failed_tests build/win32 "Wine tests"; }
./scripts/consumer-test.sh win32 || { status=1; failed+=("Windows consumer test"); }
echo "== soak under Wine, 20 s"
./scripts/soak.sh --windows --no-build --seconds 20 || { status=1; failed+=("Wine soak"); }

if (( status != 0 )); then
  echo "== failed"
  printf '  %s\n' "${failed[@]}"
  for lines in "${failure_lines[@]}"; do
    if [[ -n "$lines" ]]; then printf '%s\n' "$lines"; fi
  done
fi
exit $status
