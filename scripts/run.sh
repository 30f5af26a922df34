#!/usr/bin/env bash
# Builds Fenwix (Release) and starts the desktop program with the given arguments (a link to add,
# --hidden, …). Without a display (a server, a container) it runs on a virtual one, so the download
# engine still runs and resumes downloads. fenwix-get, the command-line front end, is built beside
# it: build/release/cli/fenwix-get.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENWIX_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fenwix fenwix-get fenwixd
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; starting Fenwix on a virtual one (Xvfb)" >&2
  exec "$root/scripts/with_display.sh" "$build/app/fenwix" "$@"
fi
exec "$build/app/fenwix" "$@"
