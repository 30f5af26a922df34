#!/usr/bin/env bash
# Cold start of the desktop program to its main page's first message: starts `fenwix` (a build's
# app/fenwix, default the Release build) on a virtual display with a fresh data folder, reads the
# trace until the main page has sent its first message, and prints the time from launch. Five runs;
# the first pays for a cold disk cache as well.
#   bench/window_start.sh [path/to/fenwix] [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
fenwix="${1:-$root/build/release/app/fenwix}"
runs="${2:-5}"
once() {
  local data; data="$(mktemp -d)"
  local start; start=$(date +%s%N)
  FENWIX_DATA="$data" FENWIX_TRACE=1 "$fenwix" 2>"$data/trace" &
  local pid=$!
  while ! grep -q "msg index.html" "$data/trace" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null; then echo "fenwix ended early:" >&2; cat "$data/trace" >&2; return 1; fi
    sleep 0.005
  done
  local end; end=$(date +%s%N)
  kill -TERM "$pid"; wait "$pid" || true
  echo "$(( (end - start) / 1000000 )) ms  (created: $(grep -o 'created index.html in [0-9a-zµ.]*' "$data/trace" | head -1))"
  rm -rf "$data"
}
export -f once
export fenwix
for _ in $(seq "$runs"); do "$root/scripts/with_display.sh" bash -c once; done
