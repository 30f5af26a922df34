#!/usr/bin/env bash
# Compares fenwix-get with aria2c and axel on a loopback nginx, over http and https.
#
#   bench/compare.sh [runs=3]
#
# Installs its peers (nginx, aria2, axel, hyperfine) when missing, builds fenwix-get (Release),
# starts nginx on 127.0.0.1 only with a 1 GiB file, a throttled location (4 MB/s per connection)
# and 2,000 files of 256 KiB, and a TLS listener (certificate from bench/make_tls.sh; fenwix-get
# trusts its CA through SSL_CERT_FILE, aria2c through --ca-certificate), runs every case several
# times for each tool and prints the medians
# of wall time, CPU time and peak RSS with the fenwix/peer ratios. Every server it starts is
# stopped by pid when it ends. Not run by CI.
set -euo pipefail

runs="${1:-3}"
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${FENWIX_BENCH_DIR:-/tmp/fenwix-bench}"
port=18181
tls_port=18183

need=()
for p in nginx aria2 axel hyperfine time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing ${need[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENWIX_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target fenwix-get >/dev/null
fenwix="$root/build/release/cli/fenwix-get"

mkdir -p "$work/www/small" "$work/nginx" "$work/out"
if [ ! -f "$work/www/big.bin" ]; then
  echo "making the 1 GiB file"
  head -c 1G /dev/urandom > "$work/www/big.bin"
fi
if [ "$(ls "$work/www/small" | grep -c '\.bin$')" -ne 2000 ]; then
  echo "making 2,000 files of 256 KiB"
  rm -f "$work/www/small/"*
  head -c $((2000 * 256 * 1024)) /dev/urandom | split -b 256K -d -a 4 --additional-suffix=.bin - "$work/www/small/f"
fi
seq -f "http://127.0.0.1:$port/small/f%04g.bin" 0 1999 > "$work/small.txt"

"$root/bench/make_tls.sh" "$work/tls"

cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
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
sleep 1

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# measure NAME COMMAND...: runs it $runs times in a clean output folder; prints "wall cpu rss".
measure() {
  local samples=()
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    sync
    if ! /usr/bin/time -o "$work/time.txt" -f "%e %U %S %M" "$@" >"$work/run.log" 2>&1; then
      echo "failed: $*" >&2
      tail -3 "$work/run.log" >&2
    fi
    samples+=("$(tail -1 "$work/time.txt")")
  done
  local w c m
  w=$(printf '%s\n' "${samples[@]}" | awk '{ print $1 }' | median)
  c=$(printf '%s\n' "${samples[@]}" | awk '{ printf "%.2f\n", $2 + $3 }' | median)
  m=$(printf '%s\n' "${samples[@]}" | awk '{ printf "%.1f\n", $4 / 1024 }' | median)
  echo "$w $c $m"
}

row() {  # row CASE TOOL "wall cpu rss" [fenwix "wall cpu rss"]
  read -r w c m <<< "$3"
  if [ -n "${4:-}" ]; then
    read -r fw fc fm <<< "$4"
    printf '%-34s %-8s %8s s %8s s %8s MiB   fenwix/peer: wall %.2f  cpu %.2f\n' "$1" "$2" "$w" "$c" "$m" \
      "$(awk -v a="$fw" -v b="$w" 'BEGIN { print a / b }')" "$(awk -v a="$fc" -v b="$c" 'BEGIN { print (b > 0 ? a / b : 0) }')"
  else
    printf '%-34s %-8s %8s s %8s s %8s MiB\n' "$1" "$2" "$w" "$c" "$m"
  fi
}

big="http://127.0.0.1:$port/big.bin"
slow="http://127.0.0.1:$port/throttled/big.bin"
echo
printf '%-34s %-8s %10s %10s %12s\n' "case (median of $runs)" tool wall cpu "peak RSS"
for x in 8 16; do
  f=$(measure "$fenwix" -q -x "$x" -d "$work/out" --data "$work/out/.state" "$big")
  a=$(measure aria2c -q -x "$x" -s "$x" -k1M --file-allocation=falloc -d "$work/out" "$big")
  b=$(measure axel -q -n "$x" -o "$work/out/big.bin" "$big")
  row "1 GiB, $x connections" fenwix "$f"
  row "" aria2c "$a" "$f"
  row "" axel "$b" "$f"
done
secure="https://127.0.0.1:$tls_port/big.bin"
f=$(measure env SSL_CERT_FILE="$work/tls/ca.pem" "$fenwix" -q -x 16 -d "$work/out" --data "$work/out/.state" "$secure")
a=$(measure aria2c -q -x 16 -s 16 -k1M --file-allocation=falloc --ca-certificate="$work/tls/ca.pem" -d "$work/out" "$secure")
row "1 GiB over TLS, 16 connections" fenwix "$f"
row "" aria2c "$a" "$f"
f=$(measure "$fenwix" -q -x 16 -d "$work/out" --data "$work/out/.state" "$slow")
a=$(measure aria2c -q -x 16 -s 16 -k1M --file-allocation=falloc -d "$work/out" "$slow")
row "1 GiB throttled 4 MB/s, 16 conns" fenwix "$f"
row "" aria2c "$a" "$f"
read -r fw _ _ <<< "$f"
printf '%-34s %s\n' "" "fenwix: $(awk -v t="$fw" 'BEGIN { printf "%.1f", 1073741824 / t / 1e6 }') MB/s of 64 MB/s"
f=$(measure "$fenwix" -q -j 8 -x 1 -d "$work/out" --data "$work/out/.state" -i "$work/small.txt")
a=$(measure aria2c -q -j 8 -x 1 --file-allocation=falloc -d "$work/out" -i "$work/small.txt")
row "2,000 x 256 KiB, 8 at once" fenwix "$f"
row "" aria2c "$a" "$f"
