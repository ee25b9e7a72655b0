#!/bin/bash
# Runs real_program_tray_exit.py under a private X server in a session bus of
# its own (the accessibility bus lives there). Exits 77 (skipped) when what it
# needs is missing here (scripts/setup installs all of it).
#   run_real_program_tray_exit.sh <build dir>
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for tool in xvfb-run dbus-run-session trayer xwininfo /usr/libexec/at-spi-bus-launcher; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is missing"
    exit 77
  fi
done
if ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
  echo "skipped: python3-pyatspi is missing"
  exit 77
fi
exec xvfb-run -a -n "$((100 + RANDOM % 800))" -s "-screen 0 1280x1024x24" \
  dbus-run-session -- /usr/bin/python3 "$here/real_program_tray_exit.py" --build "$1"
