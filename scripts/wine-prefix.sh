#!/usr/bin/env bash
# Creates the Wine prefix once (slow the first time) and keeps one wineserver running, so that
# test timings never include Wine's start-up. "stop" shuts the server down.
set -euo pipefail
. "$(dirname "$0")/wine-env.sh"
case "${1:-start}" in
  start)
    mkdir -p "$WINEPREFIX"
    # Persistent until "stop"; holds no pipe of ours. A server already up is fine: the check
    # below tells whether programs run.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    if [ ! -f "$WINEPREFIX/.corvane-ready" ]; then
      echo "creating Wine prefix $WINEPREFIX (first start is slow)"
      wineboot -i </dev/null >/dev/null 2>&1 || true
    else
      wineboot </dev/null >/dev/null 2>&1 || true  # services up before any timed test starts
    fi
    if ! wine cmd /c exit 0 </dev/null >/dev/null 2>&1; then
      echo "Wine does not run programs in $WINEPREFIX" >&2
      exit 1
    fi
    touch "$WINEPREFIX/.corvane-ready"
    # Every accessor gets a console of its own, and Wine gives consoles a desktop process that
    # takes seconds to come up and quits soon after its last console: keep one up until "stop",
    # so no launch waits for it.
    if ! { command -v pgrep >/dev/null && pgrep -f 'explorer.exe /desktop' >/dev/null; }; then
      setsid wine explorer.exe /desktop </dev/null >/dev/null 2>&1 &
    fi
    # A program in a new console of its own returns once the desktop serves consoles.
    wine cmd /c start /wait cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    ;;
esac
