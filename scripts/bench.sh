#!/usr/bin/env bash
# Builds the benchmarks and prints one table: each figure of the library, its floor measured in
# the same run, and how many times the floor the figure is. Natively (Release, build/bench), and
# the command round trip and the broadcast also under Wine with the 32-bit DLL (build/win32).
# Timings gate nothing: this only measures. See docs/performance.md.
#   --quick    fewer rounds (a minute natively instead of several)
#   --no-wine  native figures only
#   --no-build run what is built already
# CORVANE_BENCH_NATIVE names another native build folder (configured with -DCORVANE_BENCH=ON).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
native="${CORVANE_BENCH_NATIVE:-build/bench}"
win32=build/win32
quick=()
wine=1
build=1
for arg in "$@"; do
  case "$arg" in
    --quick) quick=(--quick) ;;
    --no-wine) wine=0 ;;
    --no-build) build=0 ;;
    *) echo "usage: $0 [--quick] [--no-wine] [--no-build]" >&2; exit 64 ;;
  esac
done

if [ $build -eq 1 ]; then
  ./scripts/install-deps.sh bench
  cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
    -DCORVANE_TESTS=OFF >/dev/null
  cmake --build "$native" -j "$(nproc)"
  if [ $wine -eq 1 ]; then
    ./scripts/install-deps.sh windows
    # The test command's Windows build, with the benchmarks added to it.
    cmake -S . -B "$win32" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON \
      -DCORVANE_BENCH=ON -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" >/dev/null
    cmake --build "$win32" -j "$(nproc)" --target bench_figures
  fi
fi

rows="$(mktemp)"
trap 'rm -f "$rows"' EXIT
status=0

# The library writes its own lines to standard output too: keep only the figures, tagged.
# figures <tag> <folder to run in> <command...>
figures() {
  local tag="$1" dir="$2"
  shift 2
  local out
  out="$(mktemp)"
  if ! (cd "$dir" && "$@") >"$out" 2>&1; then
    echo "bench: $tag run failed; its last lines:" >&2
    tail -n 5 "$out" >&2
    status=1
  fi
  grep -a '^-- ' "$out" | sed "s/^/$tag /" >&2 || true
  grep -a '^ROW|' "$out" | sed -e "s/^ROW|/$tag|/" -e 's/\r$//' >>"$rows" || true
  rm -f "$out"
}

echo "== native figures (a minute or more)" >&2
figures native "$native/bin" ./bench_figures "${quick[@]}"
other="$(cd "$native/bin" && ./bench_named_event_latency)" || status=1

if [ $wine -eq 1 ]; then
  echo "== round trip and broadcast under Wine" >&2
  trap 'rm -f "$rows"; "$root/scripts/wine-prefix.sh" stop' EXIT
  ./scripts/wine-prefix.sh start --shared-only
  figures wine "$win32/bin" "$root/scripts/wine-run.sh" ./bench_figures.exe \
    --only=roundtrip,broadcast "${quick[@]}"
fi

# The ratio says how many times the floor a figure is: for a rate the floor over the figure.
# Row fields: where|figure|value|floor|unit|what the floor is.
awk -F'|' '
  BEGIN {
    printf "| %-6s | %-58s | %12s | %12s | %7s |\n", "where", "figure", "now", "floor", "ratio"
    printf "|--------|------------------------------------------------------------|--------------|--------------|---------|\n"
  }
  {
    ratio = "-"
    if ($4 + 0 > 0 && $3 + 0 > 0) {
      ratio = sprintf("%.1f", ($5 == "k/s") ? $4 / $3 : $3 / $4)
    }
    floor = ($4 + 0 > 0) ? sprintf("%s %s", $4, $5) : "-"
    printf "| %-6s | %-58s | %12s | %12s | %7s |\n", $1, $2, $3 " " $5, floor, ratio
    if ($6 != "" && !($6 in seen)) { seen[$6] = 1; floors[++n] = $6 }
  }
  END {
    print ""
    print "Floors, in order of first use:"
    for (i = 1; i <= n; ++i) print "  " floors[i]
  }' "$rows"
echo
echo "Named event set-to-wake latency (bench_named_event_latency):"
echo "$other"
exit $status
