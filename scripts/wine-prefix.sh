#!/usr/bin/env bash
# Creates the Wine prefixes once (slow the first time) and keeps one wineserver running in each,
# so that test timings never include Wine's start-up. "stop" shuts the servers down.
#   wine-prefix.sh start [--shared-only] | stop
# Two prefixes: the shared one (wine-env.sh) and a second one with a Wine server, and so named
# objects, of its own, where half of the end-to-end programs run beside the other half
# (tests/e2e/helpers.cmake). --shared-only starts the shared one alone (the demo, the benchmarks).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/wine-env.sh"
shared="$WINEPREFIX"
# Where tests/e2e/helpers.cmake points its programs.
second="$(cd "$here/.." && pwd)/build/wine-prefix-e2e"

# Whether a desktop process of this prefix runs.
desktop_runs() {
  local pid
  command -v pgrep >/dev/null || return 1
  for pid in $(pgrep -f 'explorer.exe /desktop' || true); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      return 0
    fi
  done
  return 1
}

start_one() {  # <prefix>
  export WINEPREFIX="$1"
  mkdir -p "$WINEPREFIX"
  # Persistent until "stop"; holds no pipe of ours. A server already up is fine: the check below
  # tells whether programs run.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  if [ ! -f "$WINEPREFIX/.corvane-ready" ]; then
    echo "creating Wine prefix $WINEPREFIX (first start is slow)"
    wineboot -i </dev/null >/dev/null 2>&1 || true
  else
    wineboot </dev/null >/dev/null 2>&1 || true  # services up before any timed test starts
  fi
  if ! wine cmd /c exit 0 </dev/null >/dev/null 2>&1; then
    echo "Wine does not run programs in $WINEPREFIX" >&2
    return 1
  fi
  touch "$WINEPREFIX/.corvane-ready"
  # Every accessor gets a console of its own, and Wine gives consoles a desktop process that takes
  # seconds to come up and quits soon after its last console: keep one up until "stop", so no
  # launch waits for it.
  if ! desktop_runs; then
    setsid wine explorer.exe /desktop </dev/null >/dev/null 2>&1 &
  fi
  # A program in a new console of its own returns once the desktop serves consoles.
  wine cmd /c start /wait cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
}

stop_one() {  # <prefix>
  export WINEPREFIX="$1"
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

case "${1:-start}" in
  start)
    if [ "${2:-}" = --shared-only ]; then
      start_one "$shared"
    else
      # Side by side: each is mostly waiting for its own server.
      start_one "$second" &
      second_pid=$!
      status=0
      start_one "$shared" || status=1
      wait "$second_pid" || status=1
      exit $status
    fi
    ;;
  stop)
    stop_one "$shared"
    if [ -d "$second" ]; then stop_one "$second"; fi
    ;;
  *)
    echo "usage: $0 start [--shared-only] | stop" >&2
    exit 2
    ;;
esac
