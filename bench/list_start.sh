#!/usr/bin/env bash
# The desktop program started on a download list of 100,000 downloads (mostly finished, some
# paused with ranges, some failed): starts `fenwix` (a build's app/fenwix, default the Release
# build) on a virtual display and prints the time the list took to be read and the manager made
# (from the trace's first line, once the data folder is fixed, to the main page's creation), the
# time from launch until the main window shows the list's rows, and the peak and present resident
# memory of each process of the program's tree then. The machine's load average goes beside.
#   bench/list_start.sh [path/to/fenwix] [runs] [downloads]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ "${FENWIX_LIST_INNER:-}" = 1 ]; then
  data="$1"
  start=$(date +%s%N)
  FENWIX_DATA="$data" FENWIX_DEBUG=1 FENWIX_TRACE=1 "$fenwix" 2>"$data/trace" &
  pid=$!
  rows=""
  for _ in $(seq 3000); do
    rows="$(curl -s -X POST --data 'document.querySelectorAll("#rows .row").length' http://127.0.0.1:58399/page 2>/dev/null || true)"
    case "$rows" in *'"value":'[1-9]*) break ;; esac
    sleep 0.02
  done
  end=$(date +%s%N)
  # Trace lines begin with the wall-clock time "HH:MM:SS.micros".
  read_ms="$(awk -v ns="$start" '
    function secs(t,  p) { split(t, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
    /data folder/ && !d { d = secs($1) } /creating index.html/ && !c { c = secs($1) }
    END { printf "%d", (c - d) * 1000 }' "$data/trace")"
  echo "list read and manager made in ${read_ms} ms (from the data folder's line to the main page's creation);" \
       "rows shown $(( (end - start) / 1000000 )) ms after launch"
  for p in $pid $(ps -o pid= --ppid "$pid"); do
    echo "  $(cat /proc/$p/comm): peak $(awk '/VmHWM/ { print int($2 / 1024) }' /proc/$p/status) MiB," \
         "now $(awk '/VmRSS/ { print int($2 / 1024) }' /proc/$p/status) MiB resident"
  done
  kill -TERM "$pid"; wait "$pid" || true
  exit
fi

export fenwix="$(realpath "${1:-$root/build/release/app/fenwix}")"
runs="${2:-3}"
count="${3:-100000}"
list="$(mktemp -d)"
trap 'rm -rf "$list"' EXIT
/usr/bin/python3 - "$count" "$list/downloads.json" <<'PY'
import json, random, sys, uuid
n, out = int(sys.argv[1]), sys.argv[2]
random.seed(1)
records = []
for i in range(n):
    status = ("completed", "completed", "completed", "completed", "completed", "completed", "completed", "paused", "paused", "error")[i % 10]
    size = 50000000 + i
    r = {"id": str(uuid.UUID(int=random.getrandbits(128), version=4)), "url": f"https://downloads.example.com/files/{i}/archive-{i}.zip",
         "finalUrl": f"https://cdn.example.com/files/{i}/archive-{i}.zip", "type": "http", "filename": f"archive-{i}.zip",
         "dir": "/home/someone/Downloads/Compressed", "category": "compressed", "size": size, "sizeEstimated": False,
         "resumable": True, "mime": "application/zip", "status": status, "error": "HTTP 503" if status == "error" else "",
         "addedAt": 1700000000000 + i, "completedAt": 1700000060000 + i if status == "completed" else 0,
         "downloaded": size if status == "completed" else 20000000,
         "headers": {"referrer": f"https://example.com/page/{i}", "userAgent": ""}, "cookies": "", "connections": 0,
         "description": "Project downloads page",
         "segments": [{"start": 0, "end": 24999999, "written": 10000000}, {"start": 25000000, "end": size - 1, "written": 10000000}] if status == "paused" else None,
         "hls": None}
    if status == "completed":
        r["elapsed"] = 60000
        r["avgSpeed"] = size // 60
    records.append(r)
json.dump({"downloads": records}, open(out, "w"), indent=1)
PY
for _ in $(seq "$runs"); do
  data="$(mktemp -d)"
  cp "$list/downloads.json" "$data/"
  echo '{"language": "en", "resumeOnStartup": false}' >"$data/settings.json"
  echo "load $(cut -d' ' -f1-3 /proc/loadavg):"
  FENWIX_LIST_INNER=1 "$root/scripts/with_display.sh" "$root/scripts/with_private_network.sh" "$0" "$data" 2>/dev/null
  rm -rf "$data"
done
