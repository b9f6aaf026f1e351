#!/usr/bin/env bash
# Runs one Windows program under Wine with the shared prefix; its exit code is the program's.
. "$(dirname "$0")/wine-env.sh"
# The program's output goes through a file, not straight to our caller: Wine's console host for
# every program started with a console of its own (our accessors are) inherits the starter's
# standard streams and may outlive it, and a pipe it kept open would keep the caller (ctest, the
# demo's converter) waiting for an end of output that never comes.
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
# A Windows program that faults ends with an exception code, never with a signal. A signal means
# Wine or the 32-bit emulator itself fell over: on loaded machines without a 32-bit CPU mode this
# happens now and then as a process with a blocked thread exits, even to a ten-line program. Say
# so, and run the program again, up to twice.
for attempt in 1 2 3; do
  : >"$out"
  wine "$@" >>"$out" 2>&1 &
  pid=$!
  tail -n +1 -s 0.2 --pid="$pid" -f "$out"
  wait "$pid"
  status=$?
  if [ "$status" -le 128 ] || [ "$status" -ge 160 ] || [ "$attempt" -eq 3 ]; then
    break
  fi
  echo "wine-run: Wine itself died of signal $((status - 128)) running $1; running it again" >&2
done
exit "$status"
