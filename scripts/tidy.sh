#!/usr/bin/env bash
# Runs clang-tidy with the root .clang-tidy over every source of ours: natively (library,
# platform/linux, tools, tests, fuzz targets, bench) from build/tidy, and for the Windows target
# (platform/win32, *_win.cpp and every _WIN32 branch) from the cross configure in build/tidy-win32.
# Only compile databases are made, nothing is built. Any finding fails the run. About ten minutes
# on two cores.
#   scripts/tidy.sh [--native-only] [-- <run-clang-tidy arguments: a file regex, -fix>]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"

windows=1
if [ "${1:-}" = --native-only ]; then
  windows=0
  shift
fi
if [ "${1:-}" = -- ]; then
  shift
fi

./scripts/install-deps.sh tidy

# Keeps our own sources (no GoogleTest, nothing generated in build/), once each, without
# -fexec-charset=GBK (clang knows no GBK; the texts' encoding does not matter to the checks).
# The libFuzzer targets are configured only for clang builds; they take their folder's flags.
# For Windows, clang gets the mingw target and the cross compiler's own library headers in place
# of the build machine's.
filter_database() {  # <build folder> <native|win32>
  python3 - "$root" "$1" "$2" <<'EOF'
import glob, json, os, shlex, subprocess, sys

root, build, kind = sys.argv[1:]
entries = json.load(open(os.path.join(build, "compile_commands.json")))

def args_of(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])

def ours(path):
    return path.startswith(root + "/") and not path.startswith(root + "/build/")

def cross_include_args(compiler):
    probe = subprocess.run([compiler, "-E", "-x", "c++", "-", "-v"], input="",
                           capture_output=True, text=True, check=True).stderr
    dirs = probe.split("#include <...> search starts here:")[1].split("End of search list.")[0]
    result = ["--target=i686-w64-mingw32", "-nostdlibinc"]
    for d in (os.path.normpath(line.strip()) for line in dirs.splitlines() if line.strip()):
        if "/c++" in d:
            result.append("-isystem" + d)      # libstdc++ first, as GCC has it
        elif "/lib/gcc/" not in d:
            result.append("-idirafter" + d)    # the mingw headers, after clang's own
    return result  # GCC's private headers are left out: clang brings its own

out, seen, extra = [], set(), None
for entry in entries:
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if not ours(path) or path in seen:
        continue
    seen.add(path)
    args = [a for a in args_of(entry) if not a.startswith("-fexec-charset=")]
    if kind == "win32":
        if extra is None:
            extra = cross_include_args(args[0])
        args = args[:1] + extra + args[1:]
    out.append({"directory": entry["directory"], "file": path, "arguments": args})

if kind == "native":
    model = next((e for e in out if e["file"].endswith("/tests/fuzz/corpus_replay_test.cpp")), None)
    for path in sorted(glob.glob(os.path.join(root, "tests/fuzz/*_fuzz.cpp"))):
        if model and path not in seen:
            args = [path if a == model["file"] else a for a in model["arguments"]]
            out.append({"directory": model["directory"], "file": path, "arguments": args})

os.makedirs(os.path.join(build, "tidy"), exist_ok=True)
with open(os.path.join(build, "tidy", "compile_commands.json"), "w") as f:
    json.dump(out, f, indent=1)
print(len(out))
EOF
}

run_tidy() {  # <build folder> <native|win32> [run-clang-tidy arguments]
  local build="$1" kind="$2" count start status=0
  shift 2
  count="$(filter_database "$build" "$kind")" || return 1
  echo "== clang-tidy, $kind: $count sources"
  start=$(date +%s)
  # The per-file command lines, counts and colours are dropped; the findings stay.
  run-clang-tidy -clang-tidy-binary "$(command -v clang-tidy)" -j "$jobs" -quiet \
    -p "$build/tidy" "$@" 2>&1 |
    sed -E -e 's/\x1b\[[0-9;]*m//g' -e '/^[^ ]*clang-tidy[^ ]* --use-color /d' \
      -e '/^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$/d' -e '/^$/d' ||
    status=1
  echo "   $kind: $(( $(date +%s) - start )) s"
  return $status
}

cmake -S . -B build/tidy -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON \
  -DCORVANE_TESTS=ON -DCORVANE_BENCH=ON >/dev/null
status=0
run_tidy build/tidy native "$@" || status=1

if [ $windows = 1 ]; then
  cmake -S . -B build/tidy-win32 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON \
    -DCORVANE_TESTS=ON -DCORVANE_BENCH=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" >/dev/null
  run_tidy build/tidy-win32 win32 "$@" || status=1
fi

if [ $status = 0 ]; then
  echo "clang-tidy: no findings"
else
  echo "clang-tidy: findings above" >&2
fi
exit $status
