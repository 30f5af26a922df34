#!/usr/bin/env bash
# Runs a command in a network namespace of its own that has only a loopback interface. The
# extension always calls the program on the fixed ports 58321-58325; in here a test's stand-in or
# program holds them without meeting another program running on this machine, and nothing the
# browsers do reaches the outside network. Without privileges the namespace comes with a user
# namespace of its own; as root, where user namespaces are refused (a chroot), it comes without.
set -euo pipefail
ip_cmd="$(command -v ip || echo /usr/sbin/ip)"
for flags in "--user --map-root-user --net" "--net"; do
  # shellcheck disable=SC2086
  if unshare $flags "$ip_cmd" link set lo up 2>/dev/null; then
    # shellcheck disable=SC2086
    exec unshare $flags -- /bin/sh -c '"$0" link set lo up && exec "$@"' "$ip_cmd" "$@"
  fi
done
echo "private_net: no network namespace can be made here" >&2
exit 1
