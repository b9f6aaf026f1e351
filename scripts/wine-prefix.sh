#!/usr/bin/env bash
# Creates the Wine prefix once (slow the first time) and starts a persistent server, so that
# test timings never include Wine's start-up. "stop" shuts the server down.
set -euo pipefail
. "$(dirname "$0")/wine-env.sh"
case "${1:-start}" in
  start)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "creating Wine prefix $WINEPREFIX (first start is slow)"
    fi
    wineboot -i >/dev/null 2>&1 || true
    wineserver -p  # persistent until "stop"
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    ;;
esac
