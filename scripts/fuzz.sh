#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for the given number of
# seconds (default 60), starting from its corpus in tests/fuzz/corpus/<target>/. Afterwards the
# corpus folder is replaced by a minimized merge of the old corpus and the new finds; crashes are
# kept in build/fuzz/artifacts/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${1:-60}"
build=build/fuzz

./scripts/install-deps.sh fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCORVANE_FUZZ=ON -DCORVANE_TESTS=OFF \
  >/dev/null
cmake --build "$build" --target fuzz_targets

mkdir -p "$build/artifacts"
status=0
for exe in "$build"/bin/fuzz_*; do
  target="${exe##*/fuzz_}"
  corpus="tests/fuzz/corpus/$target"
  finds="$build/finds/$target"
  mkdir -p "$corpus" "$finds"
  echo "== fuzzing $target for $seconds s"
  # New inputs go to $finds; the committed corpus is only read.
  "$exe" -max_total_time="$seconds" -max_len=4116 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "$finds" "$corpus" || status=1

  merged="$build/merged/$target"
  rm -rf "$merged" && mkdir -p "$merged"
  if "$exe" -merge=1 -max_len=4116 "$merged" "$corpus" "$finds" 2>"$build/merge-$target.log" &&
    [ -n "$(ls -A "$merged")" ]; then
    rm -f "$corpus"/*
    cp "$merged"/* "$corpus"/
  else
    echo "   merge failed, corpus left as it was (see $build/merge-$target.log)"
  fi
  echo "   corpus: $(ls "$corpus" | wc -l) files"
done
exit $status
