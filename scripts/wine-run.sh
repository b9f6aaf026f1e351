#!/usr/bin/env bash
# Runs one Windows program under Wine with the shared prefix; its exit code is the program's.
. "$(dirname "$0")/wine-env.sh"
exec wine "$@"
