#!/usr/bin/env bash
# Start-up of the desktop program to its main window's first painted frame: starts `fenwix` (a
# build's app/fenwix, default the Release build) on a virtual display and watches the screen
# until the page's first frame is on it (a pixel brighter than any of the window's own
# background colours), then prints the time from launch, beside the moment the main page sent its
# first message (from the trace) and the machine's load average.
#   cold: a fresh data folder and fresh caches (the web engine's, the graphics shader cache), and
#         the program's files dropped from the page cache where no other process holds them;
#   warm: the same program started again on the data folder and caches of the run before.
#   bench/window_start.sh [path/to/fenwix] [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ "${FENWIX_START_INNER:-}" = 1 ]; then
  home="$1"
  mkdir -p "$home/data" "$home/cache"
  start=$(date +%s%N)
  XDG_CACHE_HOME="$home/cache" FENWIX_DATA="$home/data" FENWIX_TRACE=1 "$fenwix" 2>"$home/trace" &
  pid=$!
  painted="$(/usr/bin/python3 - "$start" <<'PY'
import sys, time
import gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
start = int(sys.argv[1])
root = Gdk.get_default_root_window()
width, height = root.get_width(), root.get_height()
deadline = time.time() + 30
while time.time() < deadline:
    shot = Gdk.pixbuf_get_from_window(root, 0, 0, width, height)
    now = time.time_ns()
    # The window's background and border colours are all darker than 0x60 in every channel (and
    # the light theme is not used here); the page's text and logo are far brighter.
    if shot is not None and max(shot.get_pixels()) > 0xA0:
        print(round((now - start) / 1e6))
        sys.exit(0)
    time.sleep(0.003)
print("none")
PY
)"
  first="$(awk -v s="$start" '/msg index.html/ { split($1, t, ":"); print t[1] * 3600 + t[2] * 60 + t[3]; exit }' "$home/trace")"
  started="$(date -d "@$((start / 1000000000))" +%H:%M:%S)"
  first_ms="$(awk -v f="$first" -v s="$started" -v ns="$((start % 1000000000))" 'BEGIN {
    split(s, t, ":"); base = t[1] * 3600 + t[2] * 60 + t[3] + ns / 1e9; printf "%d", (f - base) * 1000 }')"
  kill -TERM "$pid"; wait "$pid" || true
  echo "$painted ms to the first painted frame, $first_ms ms to the page's first message"
  exit
fi

fenwix="$(realpath "${1:-$root/build/release/app/fenwix}")"
runs="${2:-5}"

# Drops the program's own files and the libraries it maps from the page cache (pages other
# processes have mapped stay).
drop_caches() {
  /usr/bin/python3 - "$fenwix" <<'PY'
import os, subprocess, sys
files = {sys.argv[1]}
for line in subprocess.run(["ldd", sys.argv[1]], capture_output=True, text=True).stdout.splitlines():
    parts = line.split("=>")
    if len(parts) == 2 and parts[1].strip().startswith("/"):
        files.add(parts[1].split()[0])
for d in ["/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1"]:
    for dirpath, _, names in os.walk(d):
        files.update(os.path.join(dirpath, n) for n in names)
for f in files:
    try:
        fd = os.open(f, os.O_RDONLY)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
    except OSError:
        pass
PY
}

export fenwix
for _ in $(seq "$runs"); do
  home="$(mktemp -d)"
  drop_caches
  echo "cold: $(FENWIX_START_INNER=1 "$root/scripts/with_display.sh" "$0" "$home" 2>/dev/null | tail -1)  (load $(cut -d' ' -f1-3 /proc/loadavg))"
  echo "warm: $(FENWIX_START_INNER=1 "$root/scripts/with_display.sh" "$0" "$home" 2>/dev/null | tail -1)  (load $(cut -d' ' -f1-3 /proc/loadavg))"
  rm -rf "$home"
done
