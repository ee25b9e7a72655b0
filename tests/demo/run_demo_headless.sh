#!/bin/bash
# scripts/demo's headless road as CI runs it: in a session of its own, without
# a display. Passes when the demo drove the client through its steps, the
# request through the core reached the local server, every step left its
# screenshot, and nothing the demo started is left running afterwards.
#   run_demo_headless.sh <build dir> <scripts/demo>
set -u
build="$1"
demo="$2"
shots="$build/screenshots"
names=(demo-splash demo-consent demo-main-screen demo-server-list demo-sign-in demo-connected
  demo-request-through-core demo-disconnected demo-tray-menu demo-exited)
for name in "${names[@]}"; do rm -f "$shots/$name.png"; done

out="$(mktemp)"
sidfile="$(mktemp)"
trap 'rm -f "$out" "$sidfile"' EXIT
# setsid: every process the demo starts stays in this new session, so the
# ones left over can be found afterwards.
setsid --wait /bin/bash -c 'echo $$ >"$1"; shift; exec env -u DISPLAY TAMSIK_BUILD_DIR="$1" "$2" --no-build' \
  demo "$sidfile" "$build" "$demo" >"$out" 2>&1
code=$?
cat "$out"
sid="$(cat "$sidfile")"
fail=0
if [ "$code" -ne 0 ]; then echo "FAIL: the demo ended with $code"; fail=1; fi
grep -q "reached the local server" "$out" || { echo "FAIL: no request reached the local server through the core"; fail=1; }
grep -q "tamsikdesktop ended with code 0" "$out" || { echo "FAIL: the client did not end with code 0"; fail=1; }
for name in "${names[@]}"; do
  [ -s "$shots/$name.png" ] || { echo "FAIL: no screenshot $shots/$name.png"; fail=1; }
done
# Daemons of the session bus end a moment after their bus: up to 10 s.
left=""
for i in $(seq 1 100); do
  left="$(pgrep -a -s "$sid" || true)"
  [ -z "$left" ] && break
  sleep 0.1
done
if [ -n "$left" ]; then
  echo "FAIL: left running after the demo:"
  echo "$left"
  fail=1
fi
exit "$fail"
