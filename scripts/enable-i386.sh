#!/usr/bin/env bash
# Makes 32-bit x86 Linux programs (Wine's own loader and server) runnable. Some virtual machines
# have no 32-bit mode; there they run under qemu's user-mode emulator, registered with binfmt_misc.
set -euo pipefail
if /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  exit 0
fi
if [ "$(id -u)" != 0 ]; then
  echo "32-bit programs cannot run here; run as root to register an emulator" >&2
  exit 1
fi
if ! command -v qemu-i386-static >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends qemu-user-static >/dev/null
fi
misc=/proc/sys/fs/binfmt_misc
[ -e $misc/register ] || mount -t binfmt_misc binfmt_misc $misc
if [ ! -e $misc/qemu-i386 ]; then
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
    > $misc/register
fi
/lib/ld-linux.so.2 --version >/dev/null 2>&1 || { echo "32-bit programs still cannot run" >&2; exit 1; }
