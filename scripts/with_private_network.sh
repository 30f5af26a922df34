#!/usr/bin/env bash
# Runs a command with a loopback interface of its own (a new network namespace; with its own user
# namespace, so no privileges are needed, or without one when running as root where user namespaces
# are refused, as in a chroot). A program that listens on a fixed port, such as the debug server,
# then cannot meet another copy running on the same machine. Where the system allows no such
# namespace the command runs on the shared loopback, with a warning.
set -euo pipefail
ip_cmd="$(command -v ip || echo /usr/sbin/ip)"
for flags in -rn -n; do
  if unshare "$flags" "$ip_cmd" link set lo up 2>/dev/null; then
    exec unshare "$flags" sh -c '"$0" link set lo up && exec "$@"' "$ip_cmd" "$@"
  fi
done
echo "with_private_network: no network namespace available; using the shared loopback" >&2
exec "$@"
