#!/usr/bin/env bash
# Runs a command in a Wayland session of a wlroots compositor and a private session bus: sway on
# its headless backend (CPU renderer, one 1280x800 output, no X server), where the layer-shell,
# data-control and screencopy protocols are offered as on wlroots desktops. Screenshots come from
# grim; sway's own socket (SWAYSOCK) answers swaymsg. The program's windows float, as on a
# stacking desktop.
#
# sway refuses to run as root: run by root, it runs as the unprivileged user nobody in a folder of
# its own, its sockets open to every user (the tests' clients may run in a user namespace of their
# own, where root has no rights over nobody's files); the clients get a runtime folder of their own.
set -euo pipefail
dir="$(mktemp -d)"
sway_pid=""
cleanup() {
  if [ -n "$sway_pid" ]; then kill "$sway_pid" 2>/dev/null || true; wait "$sway_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir "$dir/run" "$dir/clients"
chmod 700 "$dir/clients"
cat >"$dir/config" <<'CONFIG'
output HEADLESS-1 resolution 1280x800 position 0 0
xwayland disable
default_border none
default_floating_border none
for_window [app_id="fenwix"] floating enable
for_window [title="^drag source$"] floating enable, move position 0 0
CONFIG
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody:nogroup "$dir/run"
  chmod 755 "$dir" "$dir/run"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$dir" XDG_RUNTIME_DIR="$dir/run" WLR_BACKENDS=headless \
  WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman "${as_user[@]}" sh -c 'umask 0 && exec sway -c "$0"' "$dir/config" \
  </dev/null >"$dir/sway.log" 2>&1 &
sway_pid=$!
socket=""
for _ in $(seq 200); do
  socket="$(find "$dir/run" -maxdepth 1 -type s -name 'wayland-*' | head -n1)"
  [ -n "$socket" ] && [ -n "$(find "$dir/run" -maxdepth 1 -type s -name 'sway-ipc.*' | head -n1)" ] && break
  if ! kill -0 "$sway_pid" 2>/dev/null; then break; fi
  sleep 0.05
done
if [ -z "$socket" ]; then
  echo "with_sway: sway did not start" >&2
  cat "$dir/sway.log" >&2 || true
  exit 1
fi
unset DISPLAY
export XDG_RUNTIME_DIR="$dir/clients"
export NO_AT_BRIDGE=1
export WAYLAND_DISPLAY="$socket"
export SWAYSOCK="$(find "$dir/run" -maxdepth 1 -type s -name 'sway-ipc.*' | head -n1)"
export GDK_BACKEND=wayland
export FENWIX_COMPOSITOR=sway
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
