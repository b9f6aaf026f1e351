# Sourced: the Wine settings every script and test run shares. The prefix lives in the build
# folder, so a fresh checkout gets a fresh one and nothing outside the tree is touched.
export WINEPREFIX="${CORVANE_WINEPREFIX:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/wine-prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
export WINEARCH=win32
unset DISPLAY WAYLAND_DISPLAY
