#!/usr/bin/env bash
# Installs the build into a scratch folder and checks what a desktop finds there: the program and
# its link on PATH, fenwix-get, the desktop entry and AppStream data (both valid), every icon size,
# and fenwixd with its systemd user unit: the unit passes systemd's own check, and the command it
# starts serves the RPC and stops in order on the signal the unit stops it with.
set -euo pipefail
build="$1"
dest="$(mktemp -d)"
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest" cmake --install "$build" --prefix /usr >/dev/null
root="$dest/usr"
fail() { echo "check_install: $*" >&2; exit 1; }
[ -x "$root/lib/fenwix/fenwix" ] || fail "no program"
[ -e "$root/lib/fenwix/installed-copy" ] || fail "no installed-copy marker"
[ -x "$root/lib/fenwix/fenwix-browser-host" ] || fail "no native-messaging host beside the program"
[ "$(readlink "$root/bin/fenwix")" = "../lib/fenwix/fenwix" ] || fail "bin/fenwix is not a link to the program"
[ -x "$root/bin/fenwix-get" ] || fail "no fenwix-get"
entry="$root/share/applications/app.fenwix.downloader.desktop"
desktop-file-validate "$entry" || fail "desktop entry not valid"
grep -q '^Exec=fenwix %U$' "$entry" || fail "unexpected Exec line"
if grep -q '^MimeType=' "$entry"; then fail "web links are taken over by default"; fi
appstreamcli validate --no-net "$root/share/metainfo/app.fenwix.downloader.metainfo.xml" >/dev/null ||
  fail "metainfo not valid"
for n in 16 24 32 48 64 128 256 512; do
  icon="$root/share/icons/hicolor/${n}x${n}/apps/app.fenwix.downloader.png"
  [ -f "$icon" ] || fail "no ${n}px icon"
  size="$(od -An -tu1 -j16 -N8 "$icon" | awk '{print $3*256+$4, $7*256+$8}')"
  [ "$size" = "$n $n" ] || fail "the ${n}px icon is $size"
done
[ -f "$root/share/icons/hicolor/scalable/apps/app.fenwix.downloader.svg" ] || fail "no scalable icon"
[ -x "$root/bin/fenwixd" ] || fail "no fenwixd"
unit="$root/lib/systemd/user/fenwixd.service"
[ -f "$unit" ] || fail "no systemd user unit"
grep -q '^ExecStart=/usr/bin/fenwixd$' "$unit" || fail "the unit does not start /usr/bin/fenwixd"
grep -q '^WantedBy=default.target$' "$unit" || fail "the unit is not wanted by the session"
# systemd checks the unit as its user manager would, with the command where this tree has it.
scratch="$dest/scratch"
mkdir -p "$scratch/runtime" "$scratch/units" "$scratch/state"
chmod 700 "$scratch/runtime"
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/bin/|" "$unit" >"$scratch/units/fenwixd.service"
XDG_RUNTIME_DIR="$scratch/runtime" systemd-analyze verify --user "$scratch/units/fenwixd.service" ||
  fail "systemd refuses the unit"
# The unit's command, in a home of its own, on a free port.
command="$(sed -n 's/^ExecStart=//p' "$scratch/units/fenwixd.service")"
HOME="$scratch" XDG_STATE_HOME="$scratch/state" $command --rpc-listen-port=0 2>"$scratch/err" &
pid=$!
for _ in $(seq 100); do grep -q 'listening on' "$scratch/err" && break; sleep 0.1; done
port="$(sed -n 's|.*listening on http://127.0.0.1:\([0-9]*\)/jsonrpc.*|\1|p' "$scratch/err")"
[ -n "$port" ] || { kill "$pid"; fail "fenwixd did not start: $(cat "$scratch/err")"; }
[ "$(stat -c %a "$scratch/state/fenwixd/rpc-secret")" = 600 ] || fail "the secret is not private"
token="$(cat "$scratch/state/fenwixd/rpc-secret")"
answer="$(curl -s "http://127.0.0.1:$port/jsonrpc" -d "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"aria2.getVersion\",\"params\":[\"token:$token\"]}")"
case "$answer" in *'"version"'*) ;; *) kill "$pid"; fail "no answer from the installed daemon: $answer" ;; esac
kill -TERM "$pid"
wait "$pid" || fail "fenwixd did not stop in order on SIGTERM"
[ -f "$scratch/state/fenwixd/settings.json" ] || fail "no settings written on stop"
echo "1 passed, 0 failed"
