#!/usr/bin/env bash
# Builds Fenwix (Release) and runs the command-line front end with the given arguments
# (its help text when none are given).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFENWIX_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fenwix-get
if [ $# -eq 0 ]; then set -- --help; fi
exec "$build/cli/fenwix-get" "$@"
