#!/usr/bin/env bash
# On demand: builds the tree with ThreadSanitizer in build/tsan (-DCORVANE_TSAN=ON) and runs the
# native suite and a short soak under it. Every report, from the tests, the soak or the
# accessors they start, lands in build/tsan/sanitizer-reports/ and fails the run.
#   scripts/tsan.sh [soak seconds, default 20] [ctest arguments, e.g. -R e2e]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
source scripts/sanitizer-env.sh
seconds="${1:-20}"
shift || true
build=build/tsan

./scripts/install-deps.sh native
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON \
  -DCORVANE_TSAN=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

status=0
reports="$root/$build/sanitizer-reports/tests"
sanitizer_env "$reports"
echo "== native tests under ThreadSanitizer"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" || status=1
sanitizer_reports "$reports" || status=1
echo "== soak under ThreadSanitizer, $seconds s"
./scripts/soak.sh --tsan --no-build --seconds "$seconds" || status=1
exit $status
