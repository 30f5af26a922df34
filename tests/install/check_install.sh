#!/usr/bin/env bash
# Installs the build into a scratch folder and checks what a desktop finds there: the program and
# its link on PATH, fenwix-get, the desktop entry and AppStream data (both valid), every icon size.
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
echo "1 passed, 0 failed"
