#!/usr/bin/env bash
# Builds the benchmarks natively in build/bench and runs each in turn.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build=build/bench

./scripts/install-deps.sh bench

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON -DCORVANE_TESTS=OFF \
  >/dev/null
cmake --build "$build" -j "$(nproc)"
status=0
for exe in "$build"/bin/bench_*; do
  echo "== ${exe##*/}"
  "$exe" || status=1
done
exit $status
