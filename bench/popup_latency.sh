#!/usr/bin/env bash
# Time from a download's completion to its pop-up on screen: starts `fenwix` (a build's
# app/fenwix, default the Release build) on a virtual display with a queued download of a loopback
# file that the server holds back for two seconds (so the main window is up first, and the spare
# pop-up made while the download runs), and reads the
# trace from the moment the program hears of the completion ("pop-up done for …") to the moment the
# pop-up's window is shown with its page loaded ("popup.html?id=… visible=true"). A spare pop-up
# gets its contents with the show; a new one asks for them once its page has loaded.
#   bench/popup_latency.sh [path/to/fenwix] [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
fenwix="${1:-$root/build/release/app/fenwix}"
runs="${2:-5}"
work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A loopback server that answers every request with 1 MiB after a two-second pause.
/usr/bin/python3 - "$work/port" <<'PY' &
import http.server, sys, time
class Slow(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        time.sleep(2)
        body = b"x" * (1 << 20)
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Slow)
open(sys.argv[1], "w").write(str(server.server_address[1]))
server.serve_forever()
PY
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port="$(cat "$work/port")"

once() {
  local data; data="$(mktemp -d)"
  mkdir -p "$data/Downloads"
  cat >"$data/settings.json" <<JSON
{"resumeOnStartup": true, "downloadDir": "$data/Downloads", "categoryFolders": false, "language": "en"}
JSON
  cat >"$data/downloads.json" <<JSON
{"downloads": [{"id": "3f0c8a52-6f1e-4c39-9a57-2b8d1e7c4a10", "url": "http://127.0.0.1:$port/file.bin",
  "type": "http", "filename": "file.bin", "dir": "$data/Downloads", "status": "queued", "connections": 1,
  "addedAt": 1765800000000}]}
JSON
  FENWIX_DATA="$data" FENWIX_TRACE=1 "$fenwix" 2>"$data/trace" &
  local pid=$!
  for _ in $(seq 600); do
    grep -Eq 'popup.html\?id=[0-9]+[^ ]* visible=true' "$data/trace" 2>/dev/null && break
    if ! kill -0 "$pid" 2>/dev/null; then echo "fenwix ended early:" >&2; cat "$data/trace" >&2; return 1; fi
    sleep 0.05
  done
  kill -TERM "$pid"; wait "$pid" || true
  # Trace lines start with the wall-clock time "HH:MM:SS.micros".
  awk '
    function secs(t,  p) { split(t, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
    /creating popup.html\?id=[0-9]+[^ ]*spare=1/ { spare = 1 }
    /pop-up done for/ && !done { done = secs($1) }
    /creating popup.html/ && done && !creating && !/spare=1/ { creating = secs($1); spare = 0 }
    /popup.html\?id=[0-9]+[^ ]* visible=true/ && done {
      printf "shown %.1f ms after the completion (%s)\n", (secs($1) - done) * 1000,
             spare ? "the spare pop-up" : sprintf("a new view, started after %.1f ms", (creating - done) * 1000)
      found = 1; exit
    }
    END { if (!found) print "no pop-up seen" }
  ' "$data/trace"
  rm -rf "$data"
}
export -f once
export fenwix port
for _ in $(seq "$runs"); do "$root/scripts/with_display.sh" bash -c once; done
