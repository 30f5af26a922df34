#!/usr/bin/env bash
# Runs a command in a desktop session of its own: X11 (with_display.sh), or Wayland when an
# argument anywhere on the command line is --fenwix-session=wayland (weston, with_wayland.sh) or
# --fenwix-session=sway (a wlroots compositor, with_sway.sh); that argument is taken out. CTest runs the real-program tests once in each kind of session, the second run
# with that argument added to each test's command.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
session=x11
args=()
for a in "$@"; do
  case "$a" in
    --fenwix-session=wayland) session=wayland ;;
    --fenwix-session=sway) session=sway ;;
    --fenwix-session=x11) session=x11 ;;
    *) args+=("$a") ;;
  esac
done
if [ "$session" = wayland ]; then exec "$here/with_wayland.sh" "${args[@]}"; fi
if [ "$session" = sway ]; then exec "$here/with_sway.sh" "${args[@]}"; fi
exec "$here/with_display.sh" "${args[@]}"
