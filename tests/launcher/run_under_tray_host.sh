#!/bin/bash
# Runs a test program under a private X server with a tray host (trayer), so
# that QSystemTrayIcon finds a real system tray. Exits 77 (skipped) when no X
# server can be started here.
set -u
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v trayer >/dev/null 2>&1; then
  echo "skipped: xvfb-run or trayer is missing (scripts/setup installs them)"
  exit 77
fi
if [ "${1:-}" != "--inside" ]; then
  exec xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1280x1024x24" "$0" --inside "$@"
fi
shift
if [ -z "${DISPLAY:-}" ]; then
  echo "skipped: no X server could be started"
  exit 77
fi
trayer --edge top --align right --widthtype request --height 32 >/dev/null 2>&1 &
tray_pid=$!
trap 'kill "$tray_pid" 2>/dev/null; wait "$tray_pid" 2>/dev/null' EXIT
QT_QPA_PLATFORM=xcb "$@"
