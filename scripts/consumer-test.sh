#!/usr/bin/env bash
# Installs a built tree the way a user gets it and builds a host project of its own against it:
#   native  installs build/native, moves the installed folder elsewhere, checks its run paths,
#           builds the consumer with find_package and with pkg-config (no flags of its own: the
#           package gives the run path), runs both and the installed demo host from the moved
#           folder, runs the consumer once more with each accessor of its own (one in C, and
#           docs/example-accessor.cpp on the C++ class, both built on the installed accessor kit)
#           in the place of Veltrisk, then builds the consumer with Corvane added as a
#           subdirectory.
#   win32   packs build/win32 into the Windows bundle, checks that it holds exactly what a Windows
#           host needs, unpacks it elsewhere, cross-builds the consumer against it and runs it
#           under Wine, with Veltrisk and with each accessor of its own (the Wine prefix must be
#           started: scripts/wine-prefix.sh start).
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
# Runs the consumer host with the accessor found in the current folder; its report must show
# the accessor's own status text.
run_host() {
  local log="$1" text="$2"
  shift 2
  readable "$@" | tee "$log"
  [ "${PIPESTATUS[0]}" = 0 ] || fail "the consumer failed"
  grep -qF "$text" "$log" || fail "no status report holding '$text' from the accessor"
}
# On Linux an accessor that closed its objects before exiting left no file of the channel behind;
# one ended by force would have (the consumer's channel is CNSM<port>).
objects_gone() {
  if find /dev/shm/corvane-objects -name "*CNSM$1*" 2>/dev/null | grep -q .; then
    fail "the accessor of CNSM$1 left its objects: it did not end by itself"
  fi
}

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
  (cd "$tree/bin" &&
    run_host "$work/veltrisk.log" "最大连接数:100" "$work/find_package/corvane_consumer" 39811)

  step "accessors of its own on the installed kit, launched by the master as Veltrisk"
  mkdir -p "$work/outside" "$work/example"
  cp "$work/find_package/corvane_outside_accessor" "$work/outside/Veltrisk"
  (cd "$work/outside" &&
    run_host "$work/outside.log" "maxConnNum 100" "$work/find_package/corvane_consumer" 39815)
  objects_gone 39815
  cp "$work/find_package/corvane_example_accessor" "$work/example/Veltrisk"
  (cd "$work/example" && run_host "$work/example.log" "示例接入器，最大连接数:100" \
    "$work/find_package/corvane_consumer" 39817)
  objects_gone 39817

  step "consumer and accessors with pkg-config, which gives the run path"
  export PKG_CONFIG_PATH="$tree/lib/pkgconfig"
  [ "$(pkg-config --modversion corvane)" = "$version" ] || fail "pkg-config version"
  # shellcheck disable=SC2046
  cc -std=c11 -Wall -Wextra -Werror -o "$work/pkg_config_consumer" "$root/tests/consumer/main.c" \
    $(pkg-config --cflags --libs corvane)
  (cd "$tree/bin" && run_host "$work/veltrisk_pc.log" "最大连接数:100" "$work/pkg_config_consumer" 39812)
  [ "$(pkg-config --modversion corvane-accessor)" = "$version" ] || fail "pkg-config kit version"
  mkdir -p "$work/outside_pc" "$work/example_pc"
  # shellcheck disable=SC2046
  cc -std=c11 -Wall -Wextra -Werror -o "$work/outside_pc/Veltrisk" "$root/tests/consumer/accessor.c" \
    $(pkg-config --cflags --libs corvane-accessor)
  # shellcheck disable=SC2046
  c++ -std=c++17 -Wall -Wextra -Werror -o "$work/example_pc/Veltrisk" \
    "$root/docs/example-accessor.cpp" $(pkg-config --cflags --libs corvane-accessor)
  for program in "$work/pkg_config_consumer" "$work/outside_pc/Veltrisk" "$work/example_pc/Veltrisk"; do
    ! ldd "$program" | grep -q "not found" || fail "$program does not find its libraries"
  done
  (cd "$work/outside_pc" &&
    run_host "$work/outside_pc.log" "maxConnNum 100" "$work/pkg_config_consumer" 39816)
  objects_gone 39816
  (cd "$work/example_pc" && run_host "$work/example_pc.log" "示例接入器，最大连接数:100" \
    "$work/pkg_config_consumer" 39818)
  objects_gone 39818

  step "the installed demo host, from the moved folder"
  (cd "$tree/bin" && ./corvane_host >"$work/demo.log" 2>&1) ||
    { cat "$work/demo.log"; fail "the installed demo host failed"; }

  step "consumer with Corvane added as a subdirectory"
  cmake -S "$root/tests/consumer" -B "$work/subdirectory" -G Ninja \
    -DCORVANE_SOURCE_DIR="$root" >/dev/null
  cmake --build "$work/subdirectory" -j "$(nproc)" --target corvane_consumer Veltrisk >/dev/null
  (cd "$work/subdirectory/corvane/bin" &&
    run_host "$work/subdirectory.log" "最大连接数:100" "$work/subdirectory/corvane_consumer" 39813)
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
  (cd "$tree/bin" && run_host "$work/veltrisk.log" "最大连接数:100" \
    "$root/scripts/wine-run.sh" "$work/find_package/corvane_consumer.exe" 39814)

  step "accessors of its own on the bundle's kit, launched by the master as Veltrisk.exe"
  # What a Windows accessor needs beside it: the kit's DLL, and no MinGW runtime (the docs'
  # static link), only the system's DLLs.
  for program in corvane_outside_accessor corvane_example_accessor; do
    imports="$(i686-w64-mingw32-objdump -p "$work/find_package/$program.exe" |
      sed -n 's/.*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)"
    extra="$(grep -vxE 'corvaneaccessor\.dll|kernel32\.dll|msvcrt\.dll|ucrtbase\.dll|api-ms-win-.*\.dll' \
      <<<"$imports" || true)"
    [ -z "$extra" ] || fail "$program.exe needs DLLs the bundle does not ship: $extra"
  done
  mkdir -p "$work/outside" "$work/example"
  cp "$work/find_package/corvane_outside_accessor.exe" "$work/outside/Veltrisk.exe"
  cp "$work/find_package/corvane_example_accessor.exe" "$work/example/Veltrisk.exe"
  cp "$tree/bin/CorvaneAccessor.dll" "$work/outside/"
  cp "$tree/bin/CorvaneAccessor.dll" "$work/example/"
  (cd "$work/outside" && run_host "$work/outside.log" "maxConnNum 100" \
    "$root/scripts/wine-run.sh" "$work/find_package/corvane_consumer.exe" 39815)
  (cd "$work/example" && run_host "$work/example.log" "示例接入器，最大连接数:100" \
    "$root/scripts/wine-run.sh" "$work/find_package/corvane_consumer.exe" 39817)
fi
echo "consumer-test $target: passed"
