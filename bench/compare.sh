#!/usr/bin/env bash
# Compares fenwix-get with aria2c (and axel at 16 connections) on a loopback nginx, over http and
# https, on every core and pinned to two cores.
#
#   bench/compare.sh [runs=5] [case...]
#
# Cases (all when none is named): sweep (1 GiB on 1, 4, 16 and 32 connections; aria2c allows 16
# connections to one server, so at 32 it runs 16 with 32 parts), big (4 GiB on 16
# connections), tls (1 GiB over TLS on 16 connections), small (2,000 files of 256 KiB, 8 at once),
# throttled (1 GiB at 4 MB/s per connection on 16 connections). Every case runs twice: with every
# core, then with the clients pinned to cores 0 and 1 (`taskset -c 0,1`; nginx stays unpinned).
#
# Installs its peers (nginx, aria2, axel, hyperfine, GNU time) when missing, builds fenwix-get
# (Release; FENWIX_GET names another binary to measure instead), starts nginx on 127.0.0.1 only
# with the files, a throttled location and a TLS listener (certificate from bench/make_tls.sh;
# fenwix-get trusts its CA through SSL_CERT_FILE, aria2c through --ca-certificate), runs every case
# `runs` times for each tool in one run and prints the medians of wall time, CPU time (user + sys)
# and peak RSS, the CPU time per GiB, the slowest run against the median (wall and CPU), and the
# fenwix/peer ratios. The machine's load average is printed before each case: other work on the
# machine shows in the figures. Every server it starts is stopped by pid when it ends. Not run by CI.
#
# FENWIX_BEFORE names an earlier fenwix-get to measure in the same run (rows "before"), for a
# change's figures before and after under the same conditions. FENWIX_BENCH_DIR (default
# /tmp/fenwix-bench) holds the files; FENWIX_BENCH_PORT (default 18181)
# is the plain port, the TLS port is two above it.
set -euo pipefail

runs="${1:-5}"
shift || true
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(sweep big tls small throttled)
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${FENWIX_BENCH_DIR:-/tmp/fenwix-bench}"
port="${FENWIX_BENCH_PORT:-18181}"
tls_port=$((port + 2))
gib=1073741824

need=()
for p in nginx aria2 axel hyperfine time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing ${need[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

if [ -n "${FENWIX_GET:-}" ]; then
  fenwix="$FENWIX_GET"
else
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENWIX_TESTS=OFF >/dev/null
  cmake --build "$root/build/release" --target fenwix-get >/dev/null
  fenwix="$root/build/release/cli/fenwix-get"
fi

wants() { local c; for c in "${cases[@]}"; do [ "$c" = "$1" ] && return 0; done; return 1; }

mkdir -p "$work/www/small" "$work/nginx" "$work/out"
if [ ! -f "$work/www/big.bin" ]; then
  echo "making the 1 GiB file"
  head -c 1G /dev/urandom > "$work/www/big.bin"
fi
if wants big && [ ! -f "$work/www/huge.bin" ]; then
  echo "making the 4 GiB file"
  head -c 4G /dev/urandom > "$work/www/huge.bin"
fi
if [ "$(ls "$work/www/small" | grep -c '\.bin$')" -ne 2000 ]; then
  echo "making 2,000 files of 256 KiB"
  rm -f "$work/www/small/"*
  head -c $((2000 * 256 * 1024)) /dev/urandom | split -b 256K -d -a 4 --additional-suffix=.bin - "$work/www/small/f"
fi
seq -f "http://127.0.0.1:$port/small/f%04g.bin" 0 1999 > "$work/small.txt"

"$root/bench/make_tls.sh" "$work/tls"

cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 4;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location /throttled/ { alias $work/www/; limit_rate 4m; }
  }
  server {
    listen 127.0.0.1:$tls_port ssl;
    ssl_certificate $work/tls/server.pem;
    ssl_certificate_key $work/tls/server.key;
    root $work/www;
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
trap 'kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
maximum() { sort -n | tail -1; }

pin=()  # the client's CPU set for the current pass: empty = every core

# measure COMMAND...: runs it $runs times in a clean output folder; prints
# "wall cpu rss maxwall maxcpu" (medians, then the slowest run).
measure() {
  local samples=()
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    sync
    if ! /usr/bin/time -o "$work/time.txt" -f "%e %U %S %M" "${pin[@]}" "$@" >"$work/run.log" 2>&1; then
      echo "failed: $*" >&2
      tail -3 "$work/run.log" >&2
    fi
    samples+=("$(tail -1 "$work/time.txt")")
  done
  local walls cpus w c m
  walls=$(printf '%s\n' "${samples[@]}" | awk '{ print $1 }')
  cpus=$(printf '%s\n' "${samples[@]}" | awk '{ printf "%.2f\n", $2 + $3 }')
  w=$(median <<< "$walls")
  c=$(median <<< "$cpus")
  m=$(printf '%s\n' "${samples[@]}" | awk '{ printf "%.1f\n", $4 / 1024 }' | median)
  echo "$w $c $m $(maximum <<< "$walls") $(maximum <<< "$cpus")"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# row CASE TOOL GIB "wall cpu rss maxwall maxcpu" [fenwix's "wall cpu rss ..."]
row() {
  read -r w c m mw mc <<< "$4"
  local line
  line=$(printf '%-30s %-7s %7s s %7s s %7s s %7s MiB  %5s %5s' "$1" "$2" "$w" "$c" \
    "$(awk -v c="$c" -v g="$3" 'BEGIN { printf "%.2f", c / g }')" "$m" "$(ratio "$mw" "$w")" "$(ratio "$mc" "$c")")
  if [ -n "${5:-}" ]; then
    read -r fw fc _ <<< "$5"
    line+=$(printf '   fenwix/peer: wall %s  cpu %s' "$(ratio "$fw" "$w")" "$(ratio "$fc" "$c")")
  fi
  echo "$line"
}

load() { printf '%-30s load average %s\n' "" "$(cut -d' ' -f1-3 /proc/loadavg)"; }

big="http://127.0.0.1:$port/big.bin"
huge="http://127.0.0.1:$port/huge.bin"
slow="http://127.0.0.1:$port/throttled/big.bin"
secure="https://127.0.0.1:$tls_port/big.bin"
fenwix_get=("$fenwix" -q -d "$work/out" --data "$work/out/.state")
before_get=("${FENWIX_BEFORE:-}" -q -d "$work/out" --data "$work/out/.state")
# before CASE GIB ARGS...: measures FENWIX_BEFORE with ARGS and prints its row, when it is set.
before() {
  [ -n "${FENWIX_BEFORE:-}" ] || return 0
  local name="$1" gib="$2"
  shift 2
  row "$name" before "$gib" "$(measure "$@")"
}
aria=(aria2c -q --file-allocation=falloc -d "$work/out")

pass() {
  echo
  printf '%-30s %-7s %9s %9s %9s %11s  %s\n' "$1 (median of $runs)" tool wall cpu "cpu/GiB" "peak RSS" "slowest/median wall cpu"
  if wants sweep; then
    for x in 1 4 16 32; do
      load
      f=$(measure "${fenwix_get[@]}" -x "$x" "$big")
      # aria2c opens at most 16 connections to one server: beyond that it splits into more parts.
      a=$(measure "${aria[@]}" -x "$((x < 16 ? x : 16))" -s "$x" -k1M "$big")
      row "1 GiB, $x connections" fenwix 1 "$f"
      before "" 1 "${before_get[@]}" -x "$x" "$big"
      row "" aria2c 1 "$a" "$f"
      if [ "$x" = 16 ]; then
        b=$(measure axel -q -n "$x" -o "$work/out/big.bin" "$big")
        row "" axel 1 "$b" "$f"
      fi
    done
  fi
  if wants big; then
    load
    f=$(measure "${fenwix_get[@]}" -x 16 "$huge")
    a=$(measure "${aria[@]}" -x 16 -s 16 -k1M "$huge")
    row "4 GiB, 16 connections" fenwix 4 "$f"
    before "" 4 "${before_get[@]}" -x 16 "$huge"
    row "" aria2c 4 "$a" "$f"
  fi
  if wants tls; then
    load
    f=$(measure env SSL_CERT_FILE="$work/tls/ca.pem" "${fenwix_get[@]}" -x 16 "$secure")
    a=$(measure "${aria[@]}" -x 16 -s 16 -k1M --ca-certificate="$work/tls/ca.pem" "$secure")
    row "1 GiB over TLS, 16 conns" fenwix 1 "$f"
    before "" 1 env SSL_CERT_FILE="$work/tls/ca.pem" "${before_get[@]}" -x 16 "$secure"
    row "" aria2c 1 "$a" "$f"
  fi
  if wants small; then
    load
    f=$(measure "${fenwix_get[@]}" -j 8 -x 1 -i "$work/small.txt")
    a=$(measure "${aria[@]}" -j 8 -x 1 -i "$work/small.txt")
    row "2,000 x 256 KiB, 8 at once" fenwix 0.49 "$f"
    before "" 0.49 "${before_get[@]}" -j 8 -x 1 -i "$work/small.txt"
    row "" aria2c 0.49 "$a" "$f"
  fi
  if wants throttled; then
    load
    f=$(measure "${fenwix_get[@]}" -x 16 "$slow")
    a=$(measure "${aria[@]}" -x 16 -s 16 -k1M "$slow")
    row "1 GiB at 4 MB/s, 16 conns" fenwix 1 "$f"
    before "" 1 "${before_get[@]}" -x 16 "$slow"
    row "" aria2c 1 "$a" "$f"
    read -r fw _ <<< "$f"
    printf '%-30s %s\n' "" "fenwix: $(awk -v t="$fw" -v g="$gib" 'BEGIN { printf "%.1f", g / t / 1e6 }') MB/s of 64 MB/s"
  fi
}

pin=()
pass "every core ($(nproc))"
pin=(taskset -c 0,1)
pass "pinned to cores 0,1"
