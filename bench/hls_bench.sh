#!/usr/bin/env bash
# Saves an AES-128 encrypted HLS stream with fenwix-get, `ffmpeg -c copy` and `yt-dlp -N 8`, and
# prints their timings side by side.
#
#   bench/hls_bench.sh [runs=3] [seconds=600] [delay_ms=20]
#
# Installs its peers (ffmpeg, nginx, GNU time, and yt-dlp when the distribution has it) when
# missing, builds fenwix-get (Release), makes a 720p stream with ffmpeg (2 s segments, so
# seconds/2 of them, 4 Mb/s, encrypted with a key and IV of its own), serves it from nginx on
# 127.0.0.1 only, and runs every tool several times. Checks on fenwix-get's file: it is
# byte-identical to the segments decrypted with `openssl enc` and joined in order, and ffprobe
# reads the same duration from it as from the stream. Prints the medians of wall time, CPU time
# and peak RSS with the fenwix/peer ratios. Then the same stream over https with delay_ms added to
# every request (nginx's echo module; certificate from bench/make_tls.sh), where each new
# connection costs a TLS handshake: timings against the latency bound (segments x delay /
# connections) and the TLS connections each tool opened. Every server it starts is stopped by pid
# when it ends. Not run by CI. FENWIX_GET names another fenwix-get to measure; FENWIX_BENCH_PORT
# (default 18182) is the plain port, the TLS port is two above it.
set -euo pipefail

runs="${1:-3}"
seconds="${2:-600}"
delay_ms="${3:-20}"
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${FENWIX_BENCH_DIR:-/tmp/fenwix-hls-bench}"
port="${FENWIX_BENCH_PORT:-18182}"
tls_port=$((port + 2))
connections=8

need=()
for p in ffmpeg nginx libnginx-mod-http-echo time openssl; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if ! command -v yt-dlp >/dev/null; then
  if apt-cache policy yt-dlp 2>/dev/null | grep -q 'Candidate: [0-9]'; then
    need+=(yt-dlp)
  else
    echo "yt-dlp is not available from the package sources: it is left out"
  fi
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "installing ${need[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
have_ytdlp=0
command -v yt-dlp >/dev/null && have_ytdlp=1

if [ -n "${FENWIX_GET:-}" ]; then
  fenwix="$FENWIX_GET"
else
  "$root/scripts/setup.sh"
  cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENWIX_TESTS=OFF >/dev/null
  cmake --build "$root/build/release" --target fenwix-get >/dev/null
  fenwix="$root/build/release/cli/fenwix-get"
fi

# ---- the stream ----------------------------------------------------------------------------------
stream="$work/www/s$seconds"
mkdir -p "$stream" "$work/nginx" "$work/out"
if [ ! -f "$stream/index.m3u8" ]; then
  echo "making a ${seconds} s stream"
  rm -f "$stream"/*
  openssl rand 16 > "$stream/stream.key"
  # Key URI as written into the playlist, key file, IV (written into the playlist as 0x…).
  printf 'stream.key\n%s\n%s\n' "$stream/stream.key" "$(openssl rand -hex 16)" > "$work/keyinfo"
  ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc2=size=1280x720:rate=30" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$seconds" \
    -c:v libx264 -preset ultrafast -b:v 4M -g 60 -keyint_min 60 -sc_threshold 0 -c:a aac -b:a 128k \
    -f hls -hls_time 2 -hls_playlist_type vod -hls_key_info_file "$work/keyinfo" \
    -hls_segment_filename "$stream/seg%05d.ts" "$stream/index.m3u8"
fi
count=$(grep -c '^seg' "$stream/index.m3u8")
bytes=$(cat "$stream"/seg*.ts | wc -c)

# The expected file: every segment decrypted with openssl in playlist order, with the playlist's
# IV or, when it names none, the segment's sequence number.
expected="$work/expected-s$seconds.ts"
if [ ! -f "$expected" ]; then
  key=$(od -An -tx1 "$stream/stream.key" | tr -d ' \n')
  iv=$(sed -n 's/^#EXT-X-KEY:.*IV=0[xX]\([0-9a-fA-F]*\).*/\1/p' "$stream/index.m3u8" | head -1)
  first=$(sed -n 's/^#EXT-X-MEDIA-SEQUENCE://p' "$stream/index.m3u8")
  seq=${first:-0}
  : > "$expected.part"
  grep '^seg' "$stream/index.m3u8" | while read -r seg; do
    openssl enc -d -aes-128-cbc -K "$key" -iv "${iv:-$(printf '%032x' "$seq")}" -in "$stream/$seg" >> "$expected.part"
    seq=$((seq + 1))
  done
  mv "$expected.part" "$expected"
fi

"$root/bench/make_tls.sh" "$work/tls"
delay_s=$(awk -v d="$delay_ms" 'BEGIN { printf "%.3f", d / 1000 }')

cat > "$work/nginx/nginx.conf" <<CONF
load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  types {
    application/vnd.apple.mpegurl m3u8;
    video/mp2t ts;
    application/octet-stream key;
  }
  log_format conns '\$connection \$ssl_session_reused';
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
  # Every request waits delay_ms before it is answered, as on a distant server.
  server {
    listen 127.0.0.1:$tls_port ssl;
    ssl_certificate $work/tls/server.pem;
    ssl_certificate_key $work/tls/server.key;
    access_log $work/nginx/tls.log conns;
    root $work/www;
    location /slow/ { echo_sleep $delay_s; echo_exec @file; }
    location @file { rewrite ^/slow/(.*)\$ /\$1 break; }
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

url="http://127.0.0.1:$port/s$seconds/index.m3u8"

# ---- measuring -----------------------------------------------------------------------------------
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# measure COMMAND...: runs it $runs times in a clean output folder; prints "wall cpu rss".
measure() {
  local samples=()
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    sync
    # -o: the report must not go to the standard error stream, which is silenced with the tool's.
    /usr/bin/time -o "$work/time.txt" -f "%e %U %S %M" "$@" >/dev/null 2>&1
    samples+=("$(tail -1 "$work/time.txt")")
  done
  local w c m
  w=$(printf '%s\n' "${samples[@]}" | awk '{ print $1 }' | median)
  c=$(printf '%s\n' "${samples[@]}" | awk '{ printf "%.2f\n", $2 + $3 }' | median)
  m=$(printf '%s\n' "${samples[@]}" | awk '{ printf "%.1f\n", $4 / 1024 }' | median)
  echo "$w $c $m"
}

row() {  # row TOOL "wall cpu rss" [fenwix "wall cpu rss"]
  read -r w c m <<< "$2"
  if [ -n "${3:-}" ]; then
    read -r fw fc _ <<< "$3"
    printf '%-16s %8s s %8s s %8s MiB   fenwix/peer: wall %.2f  cpu %.2f\n' "$1" "$w" "$c" "$m" \
      "$(awk -v a="$fw" -v b="$w" 'BEGIN { print a / b }')" "$(awk -v a="$fc" -v b="$c" 'BEGIN { print (b > 0 ? a / b : 0) }')"
  else
    printf '%-16s %8s s %8s s %8s MiB\n' "$1" "$w" "$c" "$m"
  fi
}

duration() { ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"; }

# ---- checks on fenwix-get's file -----------------------------------------------------------------
rm -rf "$work/out" && mkdir -p "$work/out"
"$fenwix" -q -x "$connections" -d "$work/out" --data "$work/out/.state" "$url"
ours=$(find "$work/out" -maxdepth 1 -type f \( -name '*.ts' -o -name '*.mp4' \) | head -1)
if [ -z "$ours" ]; then
  echo "fenwix-get left no .ts or .mp4 file in $work/out" >&2
  exit 1
fi
if ! cmp -s "$ours" "$expected"; then
  echo "fenwix-get's file differs from the segments decrypted in order" >&2
  exit 1
fi
want=$(duration "$url")
got=$(duration "$ours")
if ! awk -v a="$want" -v b="$got" 'BEGIN { d = a - b; exit !(d < 0.1 && d > -0.1) }'; then
  echo "ffprobe reads $got s from fenwix-get's file, $want s from the stream" >&2
  exit 1
fi
echo "fenwix-get's file: byte-identical to the decrypted segments; ffprobe duration $got s (stream $want s)"

# ---- timings -------------------------------------------------------------------------------------
echo
printf '%s segments, %s MB encrypted, %s runs each (medians); window %s segments\n' "$count" \
  "$(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1e6 }')" "$runs" "$((4 * connections))"
printf '%-16s %10s %10s %12s\n' tool wall cpu "peak RSS"
f=$(measure "$fenwix" -q -x "$connections" -d "$work/out" --data "$work/out/.state" "$url")
row fenwix-get "$f"
g=$(measure ffmpeg -nostdin -loglevel error -i "$url" -c copy -f mpegts "$work/out/ffmpeg.ts")
row "ffmpeg -c copy" "$g" "$f"
if [ "$have_ytdlp" = 1 ]; then
  y=$(measure yt-dlp -q --no-part --hls-prefer-native -N 8 -o "$work/out/ytdlp.ts" "$url")
  row "yt-dlp -N 8" "$y" "$f"
else
  echo "yt-dlp: not installed, skipped"
fi

# ---- over TLS, delay_ms per request -----------------------------------------------------------------
secure="https://127.0.0.1:$tls_port/slow/s$seconds/index.m3u8"
export SSL_CERT_FILE="$work/tls/ca.pem"  # fenwix-get and yt-dlp (Python's ssl) read it
conns() {  # TLS connections per run logged since the last reset
  awk '{ print $1 }' "$work/nginx/tls.log" | sort -u | wc -l | awk -v r="$runs" '{ printf "%.0f", $1 / r }'
}
echo
printf 'over TLS with %s ms per request (%s requests); latency bound with %s connections: %s s\n' "$delay_ms" \
  "$((count + 2))" "$connections" "$(awk -v n="$count" -v d="$delay_ms" -v c="$connections" 'BEGIN { printf "%.2f", n * d / 1000 / c }')"
printf '%-16s %10s %10s %12s %16s\n' tool wall cpu "peak RSS" "TLS connections"
: > "$work/nginx/tls.log"
f=$(measure "$fenwix" -q -x "$connections" -d "$work/out" --data "$work/out/.state" "$secure")
printf '%s %16s\n' "$(row fenwix-get "$f")" "$(conns)"
: > "$work/nginx/tls.log"
g=$(measure ffmpeg -nostdin -loglevel error -i "$secure" -c copy -f mpegts "$work/out/ffmpeg.ts")
printf '%s %16s\n' "$(row "ffmpeg -c copy" "$g" "$f")" "$(conns)"
if [ "$have_ytdlp" = 1 ]; then
  : > "$work/nginx/tls.log"
  y=$(measure yt-dlp -q --no-check-certificates --no-part --hls-prefer-native -N 8 -o "$work/out/ytdlp.ts" "$secure")
  printf '%s %16s\n' "$(row "yt-dlp -N 8" "$y" "$f")" "$(conns)"
fi
