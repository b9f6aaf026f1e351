#!/usr/bin/env bash
# The test command: builds both targets and runs every test on both, natively, under
# AddressSanitizer and UBSan, and the Windows build under Wine. Each target's tests end with its
# consumer test, the installed tree (Linux) or the bundle (Windows) used by a host project of its
# own, and the soak (scripts/soak.sh): 60 s natively, 20 s sanitized and 20 s under Wine.
#
# Two lanes run side by side. Linux: the native build, its tests, consumer test and soak, then
# the sanitized tests and soak. Windows: the Windows build, the Wine prefixes, the tests under
# Wine, the consumer test and the soak. They share nothing a test can see: Wine's named objects
# live in its servers, ports are chosen free. The tests mostly wait (time-outs, rounds, other
# processes). The Windows tree builds beside the native one, as the Wine lane is the longer;
# the sanitized tree builds at the lowest CPU and I/O priority while tests run, until the Linux
# lane waits for it: the tests keep the machine they ask for, the build takes the rest.
# The run ends with every phase's time and names what failed (docs/testing.md).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
source scripts/sanitizer-env.sh
source scripts/phases.sh
phases_init "$root/build/logs"

# One compiler cache for every tree and clone of the sources, when ccache is there.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
trap 'phases_cancel; "$root/scripts/wine-prefix.sh" stop 2>/dev/null || true' EXIT

# Warnings are errors here whatever a cached configuration says.
configure() {  # <tree> [cmake options]
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON "${@:2}" \
    >/dev/null
}
build() {  # <tree> [cmake options]
  configure "$@" && cmake --build "$1" -j "$jobs"
}
run_tests() {  # <build dir> <what>: the failed tests' names and failure lines are noted
  local names lines
  ctest --test-dir "$1" --output-on-failure -j "$jobs" && return 0
  names="$(cut -d: -f2 "$1/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | tr '\n' ' ' || true)"
  lines="$(grep -a -A4 -E ': Failure$|Timeout|Subprocess aborted|Exception:' \
    "$1/Testing/Temporary/LastTest.log" 2>/dev/null | head -n 60 || true)"
  note_failure "$2: ${names:-see above}" "$lines"
  return 1
}

windows_lane() {
  if ! phase "build: Windows" build build/win32 \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake"; then
    note_failure "Windows build"
    return 1
  fi
  phase "Wine prefix" ./scripts/wine-prefix.sh start || { note_failure "Wine prefix"; return 1; }
  phase "Windows tests under Wine" run_tests build/win32 "Wine tests" || true
  phase "Windows consumer test" ./scripts/consumer-test.sh win32 ||
    note_failure "Windows consumer test"
  phase "Wine soak, 20 s" ./scripts/soak.sh --windows --no-build --seconds 20 ||
    note_failure "Wine soak"
}

phase "packages" ./scripts/install-deps.sh windows cache || { note_failure packages; exit 1; }
phase "layer check" ./scripts/check-layers.sh || note_failure "layer check"
phase_begin "Windows lane" windows_lane
# Behind everything else until the Linux lane waits for it.
phase_begin "build: sanitized" --idle build build/asan -DCORVANE_SANITIZE=ON

if phase "build: native" build build/native; then
  phase "native tests" run_tests build/native "native tests" || true
  phase "native consumer test" ./scripts/consumer-test.sh native ||
    note_failure "native consumer test"
  phase "native soak, 60 s" ./scripts/soak.sh --no-build --seconds 60 || note_failure "native soak"
else
  note_failure "native build"
fi

# Every process of the sanitized run, the accessors the tests start included, writes its
# reports into one folder; any report fails the run.
if phase_end "build: sanitized"; then
  reports="$root/build/asan/sanitizer-reports/tests"
  sanitizer_env "$reports"
  phase "sanitized tests" run_tests build/asan "sanitized tests" || true
  sanitizer_reports "$reports" || note_failure "sanitizer reports"
  unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS
  phase "sanitized soak, 20 s" ./scripts/soak.sh --sanitize --no-build --seconds 20 ||
    note_failure "sanitized soak"
else
  note_failure "sanitized build"
fi

phase_end "Windows lane" --show || true
phases_report
