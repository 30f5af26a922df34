#!/usr/bin/env bash
# fenwixd at rest: the CPU it uses over a quiet spell and its resident memory, with an empty list
# and with a list of 10,000 downloads (paused, as a long-used list is mostly at rest).
#
#   bench/daemon_idle.sh BUILD_DIR [SECONDS]     (a Release build: cmake -DCMAKE_BUILD_TYPE=Release)
set -euo pipefail
build="$1"
seconds="${2:-10}"
daemon="$build/daemon/fenwixd"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ticks="$(getconf CLK_TCK)"

# A list of n paused downloads in the download list's own form.
make_list() {
  local n="$1" out="$2"
  /usr/bin/python3 - "$n" "$out" <<'EOF'
import json, sys, uuid
n, out = int(sys.argv[1]), sys.argv[2]
records = []
for i in range(n):
    records.append({"id": str(uuid.uuid4()), "url": f"https://downloads.example.com/files/{i}/archive-{i}.zip",
                    "finalUrl": None, "type": "http", "filename": f"archive-{i}.zip", "dir": "/nonexistent/bench",
                    "category": "compressed", "size": 50000000 + i, "sizeEstimated": False, "resumable": True,
                    "mime": "application/zip", "status": "paused", "error": None, "addedAt": 1700000000000 + i,
                    "completedAt": None, "queuedAt": 0, "downloaded": 20000000,
                    "headers": {"referrer": f"https://example.com/page/{i}", "userAgent": ""}, "cookies": "",
                    "connections": 0, "description": "",
                    "segments": [{"start": 0, "end": 24999999, "written": 10000000},
                                 {"start": 25000000, "end": 50000000 + i - 1, "written": 10000000}],
                    "hls": None})
json.dump({"downloads": records}, open(out, "w"), indent=1)
EOF
}

measure() {
  local label="$1" data="$2"
  "$daemon" --data="$data" --rpc-listen-port=0 2>"$work/err" &
  local pid=$!
  for _ in $(seq 200); do grep -q 'listening on' "$work/err" && break; sleep 0.05; done
  sleep 2  # start-up done, the first pump and ticks past
  local before after rss
  before="$(awk '{print $14 + $15}' "/proc/$pid/stat")"
  sleep "$seconds"
  after="$(awk '{print $14 + $15}' "/proc/$pid/stat")"
  rss="$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")"
  kill -TERM "$pid"
  wait "$pid"
  awk -v l="$label" -v b="$before" -v a="$after" -v t="$ticks" -v s="$seconds" -v r="$rss" \
    'BEGIN { printf "%-28s CPU %.2f %% of a core over %d s, resident %.1f MiB\n", l, (a - b) / t / s * 100, s, r / 1024 }'
}

mkdir -p "$work/empty" "$work/full"
measure "empty list" "$work/empty"
make_list 10000 "$work/full/downloads.json"
measure "10,000 downloads" "$work/full"
