#!/usr/bin/env bash
# Installs a built tree the way a user gets it and builds a host project of its own against it:
#   native  installs build/native, moves the installed folder elsewhere, checks its run paths,
#           builds the consumer with find_package and with pkg-config, runs both and the installed
#           demo host from the moved folder, runs the consumer once more with its own accessor
#           (built on the installed accessor kit) in the place of Veltrisk, then builds the
#           consumer with Corvane added as a subdirectory.
#   win32   packs build/win32 into the Windows bundle, checks that it holds exactly what a Windows
#           host needs, unpacks it elsewhere, cross-builds the consumer against it and runs it
#           under Wine, with Veltrisk and with its own accessor (the Wine prefix must be started:
#           scripts/wine-prefix.sh start).
# Both run after the tree is built (build/<target>, or the folder given second); each leaves its
# work in build/consumer-<folder name>.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:-}"
case "$target" in
  native | win32) ;;
  *) echo "usage: $0 native|win32" >&2; exit 2 ;;
esac
build="$(cd "${2:-$root/build/$target}" && pwd)"
work="$root/build/consumer-$(basename "$build")"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
rm -rf "$work"
mkdir -p "$work"

fail() { echo "consumer-test: $*" >&2; exit 1; }
step() { echo "-- $*"; }
# The library's own lines are GBK; this log reads UTF-8.
readable() { "$@" | iconv -f GBK -t UTF-8 -c; }

# Every ELF file of the tree loads its neighbours relative to itself, never from a fixed path.
check_run_paths() {
  local tree="$1" file path
  while IFS= read -r -d '' file; do
    head -c 4 "$file" | grep -q 'ELF' || continue
    path="$(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')"
    case ":$path:" in
      *:/*) fail "$file has an absolute run path: $path" ;;
    esac
  done < <(find "$tree" -type f -print0)
}

if [ "$target" = native ]; then
  step "install and move the installed folder"
  cmake --install "$build" --prefix "$work/staging" >/dev/null
  mv "$work/staging" "$work/moved"
  tree="$work/moved"
  check_run_paths "$tree"
  check_run_paths "$build/bin"
  soname="$(readelf -d "$tree/lib/libCorvane.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
  [ "$soname" = "libCorvane.so.${version%%.*}" ] || fail "SONAME is '$soname'"
  [ "$(readlink "$tree/lib/libCorvane.so")" = "libCorvane.so.${version%%.*}" ] ||
    fail "libCorvane.so does not link to the SONAME"

  step "consumer with find_package(Corvane)"
  cmake -S "$root/tests/consumer" -B "$work/find_package" -G Ninja \
    -DCMAKE_PREFIX_PATH="$tree" >/dev/null
  cmake --build "$work/find_package" >/dev/null
  # The accessor is launched from the current folder, as a host deployed beside it would.
  (cd "$tree/bin" && readable "$work/find_package/corvane_consumer" 39811)

  step "an outside accessor on the installed kit, launched by the master as Veltrisk"
  mkdir -p "$work/outside"
  cp "$work/find_package/corvane_outside_accessor" "$work/outside/Veltrisk"
  (cd "$work/outside" && readable "$work/find_package/corvane_consumer" 39815)

  step "consumer with pkg-config"
  export PKG_CONFIG_PATH="$tree/lib/pkgconfig"
  [ "$(pkg-config --modversion corvane)" = "$version" ] || fail "pkg-config version"
  # shellcheck disable=SC2046
  cc -std=c11 -Wall -Wextra -Werror -o "$work/pkg_config_consumer" "$root/tests/consumer/main.c" \
    $(pkg-config --cflags --libs corvane) -Wl,-rpath,"$(pkg-config --variable=libdir corvane)"
  (cd "$tree/bin" && readable "$work/pkg_config_consumer" 39812)
  [ "$(pkg-config --modversion corvane-accessor)" = "$version" ] || fail "pkg-config kit version"
  mkdir -p "$work/outside_pc"
  # shellcheck disable=SC2046
  cc -std=c11 -Wall -Wextra -Werror -o "$work/outside_pc/Veltrisk" "$root/tests/consumer/accessor.c" \
    $(pkg-config --cflags --libs corvane-accessor) \
    -Wl,-rpath,"$(pkg-config --variable=libdir corvane-accessor)"
  (cd "$work/outside_pc" && readable "$work/pkg_config_consumer" 39816)

  step "the installed demo host, from the moved folder"
  (cd "$tree/bin" && ./corvane_host >"$work/demo.log" 2>&1) ||
    { cat "$work/demo.log"; fail "the installed demo host failed"; }

  step "consumer with Corvane added as a subdirectory"
  cmake -S "$root/tests/consumer" -B "$work/subdirectory" -G Ninja \
    -DCORVANE_SOURCE_DIR="$root" >/dev/null
  cmake --build "$work/subdirectory" -j "$(nproc)" --target corvane_consumer Veltrisk >/dev/null
  (cd "$work/subdirectory/corvane/bin" && readable "$work/subdirectory/corvane_consumer" 39813)
else
  step "pack the Windows bundle"
  (cd "$build" && cpack >/dev/null)
  name="Corvane-$version-win32"
  archive="$build/package/$name.zip"
  [ -f "$archive" ] || fail "no bundle at $archive"
  expected="$(printf '%s\n' \
    bin/Corvane.dll bin/KvLog.dll bin/Dravenor.dll bin/Veltrisk.exe bin/corvane_agent.exe \
    bin/corvane_host.exe bin/CorvaneAccessor.dll include/corvane/Accessor.h \
    include/corvane/Accessor.hpp \
    include/corvane/Corvane.h lib/Corvane.def lib/Corvane.dll.a lib/CorvaneAccessor.dll.a \
    lib/KvLog.dll.a lib/cmake/Corvane/CorvaneConfig.cmake \
    lib/cmake/Corvane/CorvaneConfigVersion.cmake lib/cmake/Corvane/CorvaneTargets.cmake \
    "lib/cmake/Corvane/CorvaneTargets-$(tr '[:upper:]' '[:lower:]' <<<"$(sed -n \
      's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")").cmake" | sort)"
  actual="$(cmake -E tar tf "$archive" | grep -v '/$' | sed "s|^$name/||" | sort)"
  if [ "$actual" != "$expected" ]; then
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    fail "the bundle holds other files than expected (< expected, > found)"
  fi

  step "unpack the bundle elsewhere and cross-build the consumer against it"
  (cd "$work" && cmake -E tar xf "$archive")
  tree="$work/$name"
  cmake -S "$root/tests/consumer" -B "$work/find_package" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw32.cmake" \
    -DCMAKE_PREFIX_PATH="$tree" >/dev/null
  cmake --build "$work/find_package" >/dev/null
  [ -f "$work/find_package/Corvane.dll" ] && [ -f "$work/find_package/KvLog.dll" ] ||
    fail "the consumer's build did not place Corvane.dll and KvLog.dll beside it"

  step "run it under Wine"
  (cd "$tree/bin" &&
    readable "$root/scripts/wine-run.sh" "$work/find_package/corvane_consumer.exe" 39814)

  step "an outside accessor on the bundle's kit, launched by the master as Veltrisk.exe"
  mkdir -p "$work/outside"
  cp "$work/find_package/corvane_outside_accessor.exe" "$work/outside/Veltrisk.exe"
  cp "$work/find_package/CorvaneAccessor.dll" "$work/outside/"
  (cd "$work/outside" &&
    readable "$root/scripts/wine-run.sh" "$work/find_package/corvane_consumer.exe" 39815)
fi
echo "consumer-test $target: passed"
