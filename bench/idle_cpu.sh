#!/usr/bin/env bash
# What the desktop program costs while nothing happens: starts `fenwix` (a build's app/fenwix,
# default the Release build) on a virtual display with a fresh data folder and an empty list,
# waits until the main page has sent its first message, leaves it alone for 10 s more, then adds
# up the CPU time of the program's process tree (the program and every process under it: the web
# engine's page and network processes) over 60 s, read from /proc. Prints it as a share of one
# core, with the virtual display's own CPU beside it (the X server draws what the page paints) and
# the load average of the machine before and after, since other work on the machine shows in the
# figures. With --hidden the main window is made hidden, as at start with the system; with --shot
# a screenshot of the screen is written at the end of the measurement.
#   bench/idle_cpu.sh [--hidden] [--shot FILE.png] [path/to/fenwix] [runs]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
hidden=""
shot=""
while [ $# -gt 0 ]; do
  case "$1" in
    --hidden) hidden="--hidden"; shift ;;
    --shot) shot="$(realpath -m "$2")"; shift 2 ;;
    *) break ;;
  esac
done
fenwix="${1:-$root/build/release/app/fenwix}"
runs="${2:-3}"
settle="${FENWIX_IDLE_SETTLE:-10}"
span="${FENWIX_IDLE_SPAN:-60}"

once() {
  local data; data="$(mktemp -d)"
  FENWIX_DATA="$data" FENWIX_TRACE=1 "$fenwix" $hidden 2>"$data/trace" &
  local pid=$!
  for _ in $(seq 2000); do
    grep -q "msg index.html" "$data/trace" 2>/dev/null && break
    if ! kill -0 "$pid" 2>/dev/null; then echo "fenwix ended early:" >&2; cat "$data/trace" >&2; return 1; fi
    sleep 0.01
  done
  sleep "$settle"
  # The X server is a sibling of the session bus this script runs under.
  local xvfb; xvfb="$(ps -o pid=,comm= --ppid "$(ps -o ppid= -p "$(ps -o ppid= -p $$)")" | awk '$2 == "Xvfb" { print $1; exit }')"
  local load0; load0="$(cut -d' ' -f1-3 /proc/loadavg)"
  local t0 x0; t0="$(tree_ticks "$pid")"; x0="$(ticks "$xvfb")"
  sleep "$span"
  local t1 x1; t1="$(tree_ticks "$pid")"; x1="$(ticks "$xvfb")"
  local load1; load1="$(cut -d' ' -f1-3 /proc/loadavg)"
  [ -n "$shot" ] && import -window root "$shot"
  local hz; hz="$(getconf CLK_TCK)"
  awk -v a="$t0" -v b="$t1" -v xa="$x0" -v xb="$x1" -v hz="$hz" -v s="$span" -v l0="$load0" -v l1="$load1" -v procs="$(tree "$pid" | wc -w)" '
    BEGIN { printf "tree %.2f %% of one core (%d processes), X server %.2f %%; load %s -> %s\n",
                   (b - a) / hz / s * 100, procs, (xb - xa) / hz / s * 100, l0, l1 }'
  kill -TERM "$pid"; wait "$pid" || true
  rm -rf "$data"
}

# The process and all its descendants.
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

# User and system CPU ticks of one process (fields 14 and 15 of its stat; the name in field 2 may
# hold spaces, so fields are counted after its closing parenthesis); 0 when it is gone.
ticks() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || { echo 0; return; }
  echo "${stat##*) }" | awk '{ print $12 + $13 }'
}

# The ticks of a process tree, including the finished children it has waited for.
tree_ticks() {
  local sum=0 p stat
  for p in $(tree "$1"); do
    stat="$(cat "/proc/$p/stat" 2>/dev/null)" || continue
    sum=$((sum + $(echo "${stat##*) }" | awk '{ print $12 + $13 + $14 + $15 }')))
  done
  echo "$sum"
}

# Each run on a display, session bus and loopback of its own (the debug server's fixed port).
if [ "${FENWIX_IDLE_INNER:-}" = 1 ]; then
  once
  exit
fi
export fenwix hidden shot settle span
for _ in $(seq "$runs"); do
  FENWIX_IDLE_INNER=1 "$root/scripts/with_display.sh" "$root/scripts/with_private_network.sh" "$0" $hidden ${shot:+--shot "$shot"} "$fenwix"
done
