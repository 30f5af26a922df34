#!/usr/bin/env bash
# Installs the Debian packages Fenwix needs to build, test and run, and the npm packages the tests
# use: puppeteer-core drives the browsers of the page and extension tests, aria2 is the client the
# remote-control tests play a front end with. libboost-dev brings Beast and Asio (header-only) for
# the remote control's server; aria2 is the reference its answers are compared with; systemd's
# systemd-analyze checks fenwixd's user unit, and curl talks to the installed daemon.
# Idempotent: when every package is present it does nothing; `apt-get update`
# runs only when something is missing, `npm ci` only when the lock file changed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libre2-dev libcpp-httplib-dev libproxy-dev
  libboost-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev aria2
  clang libclang-rt-14-dev
  attr nodejs
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libwayland-dev libgtk-layer-shell-dev
  libproxy1-plugin-webkit libproxy1-plugin-gsettings
  xvfb xauth dbus libglib2.0-bin procps openbox xdotool x11-utils python3-dbusmock python3-gi iproute2 util-linux
  chromium firefox-esr ffmpeg imagemagick
  # Wayland sessions in the tests: weston's headless backend, sway's (a wlroots compositor, with the
  # layer-shell and data-control protocols), grim (screenshots on sway), wl-copy (another program copying)
  weston sway grim wl-clipboard
  desktop-file-utils appstream systemd curl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Debian's nodejs comes without npm (another build of Node.js may bring its own).
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -ne 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# puppeteer-core (no browser of its own) for the tests in real browsers.
root="$(cd "$(dirname "$0")/.." && pwd)"
stamp="$root/node_modules/.fenwix-lock"
if ! cmp -s "$root/package-lock.json" "$stamp"; then
  echo "setup: npm ci"
  (cd "$root" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$root/package-lock.json" "$stamp"
fi
