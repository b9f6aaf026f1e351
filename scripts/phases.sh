# Sourced by the test command: runs its phases in the foreground or in the background beside
# them, times each, and ends with one table of every phase's wall time and result, so that a run
# that grows shows where. A failed phase is noted and returned; the caller decides what follows.
# The records go to files, so phases run in a background shell are counted too.
#   phases_init <folder>   before the first phase: where the records and background logs go

phases_init() {
  phase_dir="$1"
  rm -rf "$phase_dir"
  mkdir -p "$phase_dir"
  : >"$phase_dir/phases"
  : >"$phase_dir/failed"
  : >"$phase_dir/failure-lines"
  phase_run_start="$EPOCHREALTIME"
  declare -gA phase_pid=()
}

_phase_log() { echo "$phase_dir/$(echo "$1" | tr -cs 'A-Za-z0-9' '-' | sed 's/-$//').log"; }
_phase_seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", b - a }'; }
_phase_record() {  # <name> <seconds> <status>
  printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$phase_dir/phases"
}

# phase <name> <command...>: runs the command now.
phase() {
  local name="$1" start status=0
  shift
  echo "== $name"
  start="$EPOCHREALTIME"
  "$@" || status=$?
  _phase_record "$name" "$(_phase_seconds "$start" "$EPOCHREALTIME")" "$status"
  return "$status"
}

# note_failure <what> [lines]: named again at the end, with its failure lines.
note_failure() {
  echo "$1" >>"$phase_dir/failed"
  if [ -n "${2:-}" ]; then printf '%s\n' "$2" >>"$phase_dir/failure-lines"; fi
}

# phase_begin <name> [--idle] <command...>: starts the command in the background, its output
# into <phase folder>/<name>.log. --idle runs it at the lowest CPU and I/O priority, so that it
# takes only what the foreground leaves (never for anything a test relies on later, such as a
# server it leaves running), until phase_end waits for it.
phase_begin() {
  local name="$1" idle=0 log
  shift
  if [ "$1" = --idle ]; then
    idle=1
    shift
  fi
  log="$(_phase_log "$name")"
  echo "== $name: in the background, output in ${log#"$PWD"/}"
  # A process group of its own, so that an early stop ends the whole of it.
  set -m
  (
    if ((idle)); then
      renice -n 19 -p "$BASHPID" >/dev/null
      ionice -c 3 -p "$BASHPID" 2>/dev/null || true
    fi
    start="$EPOCHREALTIME"
    status=0
    "$@" || status=$?
    _phase_record "$name (background)" "$(_phase_seconds "$start" "$EPOCHREALTIME")" "$status"
    exit "$status"
  ) >"$log" 2>&1 </dev/null &
  phase_pid[$name]=$!
  set +m
}

# Raises a background phase's processes back to the normal priority: once the foreground waits
# for it, nothing is left for it to give way to.
_phase_unidle() {  # <pid>
  local pids=("$1") children
  while ((${#pids[@]} > 0)); do
    renice -n 0 -p "${pids[@]}" >/dev/null 2>&1 || true
    ionice -c 2 -n 4 -p "${pids[@]}" >/dev/null 2>&1 || true
    children="$(ps -o pid= --ppid "$(IFS=,; echo "${pids[*]}")" 2>/dev/null || true)"
    read -r -a pids <<<"$(echo $children)"
  done
}

# phase_end <name> [--show]: waits for a background phase, at the normal priority from now on;
# shows its output when it failed, or always with --show.
phase_end() {
  local name="$1" status=0 log
  log="$(_phase_log "$name")"
  _phase_unidle "${phase_pid[$name]}"
  wait "${phase_pid[$name]}" || status=$?
  unset "phase_pid[$name]"
  if [ "${2:-}" = --show ]; then
    echo "== $name, from the background:"
    cat "$log"
  elif ((status != 0)); then
    echo "== $name failed; the end of ${log#"$PWD"/}:"
    tail -n 40 "$log"
  fi
  return "$status"
}

# Ends the background phases still running, when the run stops early.
phases_cancel() {
  local pid
  for pid in "${phase_pid[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || true
  done
}

# The closing table, then what failed; non-zero when anything failed.
phases_report() {
  local name seconds status result
  echo "== phases (wall time; a background phase ran beside the ones around it)"
  while IFS=$'\t' read -r name seconds status; do
    result=ok
    if [ "$status" != 0 ]; then result="FAILED ($status)"; fi
    printf '  %-52s %6s s  %s\n' "$name" "$seconds" "$result"
  done <"$phase_dir/phases"
  printf '  %-52s %6s s\n' "the whole run" "$(_phase_seconds "$phase_run_start" "$EPOCHREALTIME")"
  if [ -s "$phase_dir/failed" ]; then
    echo "== failed"
    sed 's/^/  /' "$phase_dir/failed"
    cat "$phase_dir/failure-lines"
    return 1
  fi
}
