#!/usr/bin/env bash
# Runs a Windows program under Wine: the emulator of the Windows build (CTest,
# test discovery). One Wine prefix serves every run: WINEPREFIX when set,
# else ~/.qbx-wine. A missing prefix is made once, under a lock, so that
# programs started together do not each begin to make it.
set -euo pipefail
wine=/usr/lib/wine/wine64
export WINEPREFIX="${WINEPREFIX:-$HOME/.qbx-wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
ready="$WINEPREFIX/.qbx-ready"
if [ ! -f "$ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$ready" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 ||
        { echo "wine-run.sh: the Wine prefix $WINEPREFIX could not be made" >&2; exit 1; }
      touch "$ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$@"
