#!/usr/bin/env bash
# Makes 32-bit x86 Linux programs (Wine's own loader and server) runnable. Some virtual machines
# have no 32-bit mode; there they run under qemu's user-mode emulator, registered with binfmt_misc.
# Wine's threads need qemu 8 or later (older releases crash as soon as several threads wait), so
# on Debian 12 the emulator comes from the distribution's backports suite.
set -euo pipefail
misc=/proc/sys/fs/binfmt_misc

qemu_major() {
  command -v qemu-i386-static >/dev/null 2>&1 || { echo 0; return; }
  qemu-i386-static --version | sed -n '1s/.*version \([0-9]*\).*/\1/p'
}

if [ ! -e $misc/qemu-i386 ] && /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  exit 0  # a real 32-bit mode
fi
if [ "$(id -u)" != 0 ]; then
  # Only root can renew the registration; one that already serves a recent emulator will do.
  if [ "$(qemu_major)" -ge 8 ] && /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    exit 0
  fi
  echo "32-bit programs need an emulator here; run as root to install and register it" >&2
  exit 1
fi

if [ "$(qemu_major)" -lt 8 ]; then
  export DEBIAN_FRONTEND=noninteractive
  . /etc/os-release
  suite="${VERSION_CODENAME}-backports"
  list=/etc/apt/sources.list.d/corvane-backports.sources
  if ! apt-cache policy 2>/dev/null | grep -q "$suite"; then
    # The backports suite lives on the same mirror as the main one.
    mirror=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/*.sources \
               2>/dev/null | grep -v security | head -n 1)
    [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $3 !~ /security/ {print $2; exit}' \
                                   /etc/apt/sources.list 2>/dev/null)
    printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' \
      "$mirror" "$suite" /usr/share/keyrings/debian-archive-keyring.gpg > "$list"
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends -t "$suite" qemu-user-static >/dev/null
fi

[ -e $misc/register ] || mount -t binfmt_misc binfmt_misc $misc
# A registration with the F flag keeps the interpreter file it was made with: renew it.
[ -e $misc/qemu-i386 ] && echo -1 > $misc/qemu-i386
printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
  > $misc/register
/lib/ld-linux.so.2 --version >/dev/null 2>&1 || { echo "32-bit programs still cannot run" >&2; exit 1; }
