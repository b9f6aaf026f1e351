#!/usr/bin/env bash
# Creates the Wine prefix once (slow the first time) and starts a persistent server, so that
# test timings never include Wine's start-up. "stop" shuts the server down.
set -euo pipefail
. "$(dirname "$0")/wine-env.sh"
case "${1:-start}" in
  start)
    mkdir -p "$(dirname "$WINEPREFIX")"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "creating Wine prefix $WINEPREFIX (first start is slow)"
      wineboot -i >/dev/null 2>&1 || true
      if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "could not create the Wine prefix $WINEPREFIX" >&2
        exit 1
      fi
    fi
    wineserver -p  # persistent until "stop"
    wineboot >/dev/null 2>&1 || true  # services up before any timed test starts
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    ;;
esac
