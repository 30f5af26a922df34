#!/usr/bin/env bash
# Memory of the desktop program's process tree (the program and every process under it: the web
# engine's page and network processes), read from /proc/<pid>/smaps_rollup: proportional (PSS,
# shared pages divided among the processes that map them, so it falls when other programs of the
# machine map the same libraries), private (USS) and resident (RSS) sizes, per process and in all.
# Starts `fenwix` (a build's app/fenwix, default the Release build) on a virtual display with a
# fresh data folder and measures:
#   1. the main window shown with an empty list, 10 s after its page's first message;
#   2. while a download runs (the hidden spare pop-up made for its completion), and again 35 s
#      after it was paused (the spare let go 30 s after the last download ran).
# The load average of the machine is printed beside each figure.
#   bench/window_memory.sh [path/to/fenwix]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
fenwix="$(realpath "${1:-$root/build/release/app/fenwix}")"

if [ "${FENWIX_MEMORY_INNER:-}" != 1 ]; then
  exec env FENWIX_MEMORY_INNER=1 "$root/scripts/with_display.sh" "$root/scripts/with_private_network.sh" "$0" "$fenwix"
fi

work="$(mktemp -d)"
server_pid=""
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A loopback server that sends 64 MiB at 64 KiB/s: the download runs until it is paused.
/usr/bin/python3 - "$work/port" <<'PY' &
import http.server, sys, time
class Slow(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        size = 64 << 20
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        try:
            for _ in range(size >> 14):
                self.wfile.write(b"x" * (1 << 14))
                time.sleep(0.25)
        except OSError:
            pass
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Slow)
open(sys.argv[1], "w").write(str(server.server_address[1]))
server.serve_forever()
PY
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port="$(cat "$work/port")"

tree() {
  local out="$1" frontier="$1" next p
  while [ -n "$frontier" ]; do
    next=""
    for p in $frontier; do next="$next $(ps -o pid= --ppid "$p" | tr -d ' ' | tr '\n' ' ')"; done
    next="$(echo $next)"
    out="$out $next"
    frontier="$next"
  done
  echo $out
}

# One line per process and the sum: PSS, USS (private clean + dirty) and RSS in MiB.
measure() {
  echo "$1 (load $(cut -d' ' -f1-3 /proc/loadavg)):"
  for p in $(tree "$pid"); do
    [ -r "/proc/$p/smaps_rollup" ] || continue
    awk -v name="$(cat /proc/$p/comm)" '
      /^Pss:/ { pss = $2 } /^Rss:/ { rss = $2 } /^Private_(Clean|Dirty):/ { uss += $2 }
      END { printf "  %-16s PSS %7.1f  USS %7.1f  RSS %7.1f MiB\n", name, pss / 1024, uss / 1024, rss / 1024 }' "/proc/$p/smaps_rollup"
  done | tee "$work/lines"
  awk '{ p += $3; u += $5; r += $7 } END { printf "  %-16s PSS %7.1f  USS %7.1f  RSS %7.1f MiB\n", "all", p, u, r }' "$work/lines"
}

page() { curl -s -X POST --data "$1" "http://127.0.0.1:58399/page"; }

mkdir -p "$work/data/Downloads"
cat >"$work/data/settings.json" <<JSON
{"downloadDir": "$work/data/Downloads", "categoryFolders": false, "showAddDialog": false}
JSON
FENWIX_DATA="$work/data" FENWIX_DEBUG=1 FENWIX_TRACE=1 "$fenwix" 2>"$work/trace" &
pid=$!
for _ in $(seq 3000); do grep -q "msg index.html" "$work/trace" && break; sleep 0.01; done
sleep 10
measure "main window shown, empty list"

curl -s -X POST -H 'Content-Type: application/json' --data "{\"url\": \"http://127.0.0.1:$port/file.bin\", \"source\": \"intercept\"}" \
  http://127.0.0.1:58399/add >/dev/null
for _ in $(seq 600); do grep -Eq 'created popup.html\?id=[0-9]+[^ ]*spare=1' "$work/trace" && break; sleep 0.05; done
sleep 5
measure "a download running, the spare pop-up made"
page "FenwixMain.pause([...FenwixMain.state.downloads.keys()]); 1" >/dev/null
sleep 35
grep -q "letting the spare pop-up go" "$work/trace" && echo "  (the spare pop-up was let go)" || echo "  (the spare pop-up is still there)"
measure "35 s after the download was paused"
