#!/usr/bin/env bash
# Runs a command in a Wayland session of its own and a private session bus: weston's headless
# backend drawing with its CPU renderer (so screenshots show what a person would see) on a socket
# of its own, with no X display, and GTK told to use Wayland. weston runs with --debug, which lets
# the test's own clients take screenshots through its screenshooter protocol.
#
# XDG_RUNTIME_DIR is the session's own folder, which holds the socket; WAYLAND_DISPLAY is the
# socket's absolute path, so the programs under test may have a runtime folder of their own.
# weston's scene graph (`weston-debug scene-graph`) tells a test where the windows are;
# FENWIX_COMPOSITOR=weston tells it which compositor it meets.
set -euo pipefail
dir="$(mktemp -d)"
chmod 700 "$dir"
weston_pid=""
cleanup() {
  if [ -n "$weston_pid" ]; then kill "$weston_pid" 2>/dev/null || true; wait "$weston_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
XDG_RUNTIME_DIR="$dir" weston --backend=headless-backend.so --use-pixman --width=1280 --height=800 \
  --socket=wayland-test --idle-time=0 --no-config --debug --log="$dir/weston.log" </dev/null >/dev/null 2>&1 &
weston_pid=$!
for _ in $(seq 200); do
  [ -S "$dir/wayland-test" ] && grep -q "launching" "$dir/weston.log" 2>/dev/null && break
  if ! kill -0 "$weston_pid" 2>/dev/null; then break; fi
  sleep 0.05
done
if ! [ -S "$dir/wayland-test" ]; then
  echo "with_wayland: weston did not start" >&2
  cat "$dir/weston.log" >&2 || true
  exit 1
fi
unset DISPLAY
export XDG_RUNTIME_DIR="$dir"
export NO_AT_BRIDGE=1
export WAYLAND_DISPLAY="$dir/wayland-test"
export GDK_BACKEND=wayland
export FENWIX_COMPOSITOR=weston
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
