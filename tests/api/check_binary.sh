#!/bin/sh
# Checks the built library's tables: it exports exactly the names of the export lists, undecorated,
# and depends on nothing but the system and the log library.
# Usage: check_binary.sh OBJDUMP LIBRARY DEF_FILE MAP_FILE [sanitized]
# "sanitized": a build with the sanitizers, whose run-time libraries it then needs as well.
set -eu
objdump=$1
library=$2
def_file=$3
map_file=$4
sanitized=${5:-}
fail=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Names after EXPORTS in the .def file; names between "global:" and "local:" in the version script.
sed -n '/^EXPORTS/,$p' "$def_file" | sed '1d; s/;.*//' | awk 'NF {print $1}' | sort >"$work/def"
sed -n '/global:/,/local:/p' "$map_file" | sed '1d; $d; s/;.*//' | awk 'NF {print $1}' |
    sort >"$work/map"
if ! cmp -s "$work/def" "$work/map"; then
    echo "the export lists differ (< Corvane.def, > Corvane.map):"
    diff "$work/def" "$work/map" || true
    fail=1
fi
if [ ! -s "$work/def" ]; then
    echo "no export names found in $def_file"
    exit 1
fi

"$objdump" -p "$library" >"$work/headers"
case "$library" in
*.dll)
    # Export names sit after "[Ordinal/Name Pointer] Table", one "[ n] ... name" line each.
    awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
         on && /^[ \t]*$/ {on = 0}
         on && /\[ *[0-9]+\]/ {print $NF}' "$work/headers" | sort >"$work/exported"
    awk '/DLL Name:/ {print tolower($3)}' "$work/headers" | sort -u >"$work/needed"
    allowed="kernel32.dll advapi32.dll user32.dll ws2_32.dll iphlpapi.dll msvcrt.dll ntdll.dll kvlog.dll"
    grep -q '^kvlog.dll$' "$work/needed" || { echo "KvLog.dll is not imported"; fail=1; }
    ;;
*)
    # Every defined dynamic symbol, whatever its kind: only the listed functions may be visible.
    "$objdump" -T "$library" | awk '$0 ~ /^[0-9a-f]+ / && $0 !~ /\*UND\*/ {print $NF}' |
        sort >"$work/exported"
    awk '$1 == "NEEDED" {print $2}' "$work/headers" | sort -u >"$work/needed"
    allowed="libKvLog.so libstdc++.so.6 libm.so.6 libgcc_s.so.1 libc.so.6 libpthread.so.0 libdl.so.2 librt.so.1 ld-linux-x86-64.so.2 ld-linux.so.2"
    grep -q '^libKvLog.so$' "$work/needed" || { echo "libKvLog.so is not needed"; fail=1; }
    ;;
esac

if ! cmp -s "$work/def" "$work/exported"; then
    echo "exports of $library differ from the list (< list, > library):"
    diff "$work/def" "$work/exported" || true
    fail=1
fi
while read -r dependency; do
    case " $allowed " in
    *" $dependency "*) ;;
    *)
        case "$sanitized:$dependency" in
        sanitized:libasan.so.* | sanitized:libubsan.so.*) ;;
        *)
            echo "$library depends on $dependency"
            fail=1
            ;;
        esac
        ;;
    esac
done <"$work/needed"

[ "$fail" -eq 0 ] && echo "exports and dependencies of $library are as listed"
exit "$fail"
