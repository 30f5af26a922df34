#!/usr/bin/env bash
# Runs a command in a network namespace of its own that has only a loopback interface. The
# extension always calls the program on the fixed ports 58321-58325; in here a test's stand-in or
# program holds them without meeting another program running on this machine, and nothing the
# browsers do reaches the outside network.
set -euo pipefail
exec unshare --user --map-root-user --net -- /bin/sh -c 'ip link set lo up && exec "$@"' private-net "$@"
