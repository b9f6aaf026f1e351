#!/usr/bin/env bash
# Runs one Windows program under Wine with the shared prefix; its exit code is the program's.
. "$(dirname "$0")/wine-env.sh"
wine "$@"
status=$?
# A Windows program that faults ends with an exception code, never with a signal: a signal means
# Wine or the 32-bit emulator itself fell over (seen rarely on loaded machines without a 32-bit
# CPU mode). Say so, and give the program one more run.
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
  echo "wine-run: Wine itself died of signal $((status - 128)) running $1; running it once more" >&2
  wine "$@"
  status=$?
fi
exit "$status"
