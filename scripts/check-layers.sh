#!/usr/bin/env bash
# Holds the library's folders to their order: a folder includes only folders below it, so no
# two folders depend on each other, directly or through others. Prints every upward include with
# its file and line, checks that docs/architecture.md lists the same order, and that only the
# exports reach the manager through getInstance(). Exit status 1 on any finding. Bash and the
# usual text tools only: it runs first in the test command, before anything is built.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

# Bottom to top; the same order as docs/architecture.md.
order=(platform sync log protocol ipc channels udp record supervise core api)

status=0
declare -A rank
for i in "${!order[@]}"; do
  rank[${order[$i]}]=$i
done

# Every include of one of our folders, as "file:line:folder".
while IFS=: read -r file line target; do
  from="${file%%/*}"
  # The same folder, or the public header (include/corvane/), which every folder may use.
  [ "$from" = "$target" ] || [ "$target" = corvane ] && continue
  if [ -z "${rank[$target]+x}" ] || [ "${rank[$target]}" -ge "${rank[$from]}" ]; then
    echo "$file:$line: $from/ includes $target/, which is not below it" >&2
    status=1
  fi
done < <(
  for dir in "${order[@]}"; do
    find "$dir" -name '*.h' -o -name '*.cpp'
  done | sort | xargs grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z]+/' |
    sed -E 's/^([^:]+):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]+"([a-z]+)\/.*/\1:\2:\3/'
)

# Beside the stack: the accessor kit sits on these folders only (the udp one for its socket).
declare -A beside=([accessorkit]="platform sync protocol ipc udp")
for dir in "${!beside[@]}"; do
  while IFS=: read -r file line target; do
    [ "$target" = "$dir" ] || [ "$target" = corvane ] && continue
    case " ${beside[$dir]} " in
      *" $target "*) continue ;;
    esac
    echo "$file:$line: $dir/ includes $target/, which it does not sit on" >&2
    status=1
  done < <(
    find "$dir" -name '*.h' -o -name '*.cpp' | sort |
      xargs grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z]+/' |
      sed -E 's/^([^:]+):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]+"([a-z]+)\/.*/\1:\2:\3/' || true
  )
  if grep -q '"udp/UdpCommCtrl' -r "$dir"; then
    echo "$dir/ uses the master's controller, not only the udp socket" >&2
    status=1
  fi
done

# The documented order: the folder column of the table in docs/architecture.md, top to bottom.
documented=$(sed -nE 's/^\| `([a-z]+)\/` \|.*/\1/p' docs/architecture.md | tac | tr '\n' ' ')
if [ "$documented" != "${order[*]} " ]; then
  echo "docs/architecture.md lists the folders as: $documented" >&2
  echo "                              the check has: ${order[*]}" >&2
  status=1
fi

# The singleton is reached from the top only.
while IFS= read -r hit; do
  echo "$hit: getInstance() outside the exports" >&2
  status=1
done < <(grep -rnE 'getInstance\(' "${order[@]}" | grep -vE '^(api/|core/ChannelManager\.(h|cpp):)' || true)

[ $status = 0 ] && echo "layers: ${order[*]} (bottom to top): no upward include;" \
  "${!beside[*]} beside them"

exit $status
