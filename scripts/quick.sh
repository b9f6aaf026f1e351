#!/usr/bin/env bash
# The inner loop: builds the native tree and runs the unit tests, without the end-to-end
# programs, the soak, the sanitizers or Wine. With folder names (tests/<folder>: udp, core,
# platform, ...), builds and runs only those folders' tests; "e2e" names the end-to-end programs.
#   scripts/quick.sh [folder...]
# The whole test command (scripts/test-all.sh) still decides; this only keeps a change honest
# between two of its runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
build=build/native
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON >/dev/null
if [ $# -eq 0 ]; then
  cmake --build "$build" -j "$jobs"
  # Unit tests mostly wait on time-outs and rounds: more at once than there are cores.
  exec ctest --test-dir "$build" --output-on-failure -j $((jobs * 2)) -LE e2e
fi

targets=()
names=()
for folder in "$@"; do
  folder="${folder#tests/}"
  folder="${folder%/}"
  if [ ! -d "tests/$folder" ]; then
    echo "quick: no test folder tests/$folder" >&2
    exit 2
  fi
  if [ "$folder" = e2e ]; then
    for source in tests/e2e/*_e2e.cpp; do
      stem="$(basename "$source" _e2e.cpp)"
      targets+=("e2e_$stem")
    done
    names+=("^e2e_")
  else
    # The folder's program and the programs of its own that it runs beside it.
    while read -r target; do targets+=("$target"); done < <(
      ninja -C "$build" -t targets all | sed -n "s/^\(test_${folder}\(_[a-z_]*\)\?\): phony\$/\1/p")
    names+=("^${folder}(_[a-z_]+)?\$")
  fi
done
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build" -j "$jobs" --target "${targets[@]}"
fi
exec ctest --test-dir "$build" --output-on-failure -j $((jobs * 2)) -R "$(IFS='|'; echo "${names[*]}")"
