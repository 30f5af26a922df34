#!/usr/bin/env bash
# Runs a command under a virtual X display of its own and a private session bus, the way the
# desktop program meets them on a user's machine. Xvfb picks a free display number itself
# (-displayfd), so tests can run in parallel.
set -euo pipefail
dir="$(mktemp -d)"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$dir/display" ] && break
  sleep 0.05
done
if [ ! -s "$dir/display" ]; then
  echo "with_display: Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export NO_AT_BRIDGE=1
export DISPLAY=":$(head -n1 "$dir/display")"
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
