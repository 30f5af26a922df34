"""The suite's last test: no process that a test started is still running.

Every test runs with FENWIX_TEST_RUN set to its build folder, and every process it starts
inherits it (the program, its web engine's helpers, the browsers, Xvfb, the bus daemons). This
finds the processes that still carry it and no longer run under a CTest run (a test's processes do
until the test ends; another run of the same build may be under way), gives them a few seconds to
end (the web engine's helpers outlive the program by a moment), then names each one left, ends it
by its pid and fails.
"""

import os
import signal
import sys
import time

MARKER = b"FENWIX_TEST_RUN="
GRACE_SECONDS = 30


def carries(pid, marker):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return marker in f.read().split(b"\0")
    except OSError:
        return False  # ended meanwhile, or not ours to read


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
    except OSError:
        return "?"


def parent(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return int(f.read().rsplit(b")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return 0


def under_ctest(pid):
    """Whether a CTest run is an ancestor: then it belongs to a test still running (of another
    run of the same build); what a finished test left behind has been handed to init."""
    seen = 0
    pid = parent(pid)
    while pid > 1 and seen < 64:
        try:
            with open(f"/proc/{pid}/comm", "rb") as f:
                if f.read().strip() == b"ctest":
                    return True
        except OSError:
            return False
        pid = parent(pid)
        seen += 1
    return False


def leftovers(marker):
    me = os.getpid()
    return [int(p) for p in os.listdir("/proc")
            if p.isdigit() and int(p) != me and carries(p, marker) and not under_ctest(int(p))]


def main():
    build = os.environ.get("FENWIX_TEST_RUN") or (sys.argv[1] if len(sys.argv) > 1 else "")
    if not build:
        sys.exit("no_process_left: FENWIX_TEST_RUN is not set")
    marker = MARKER + os.fsencode(build)
    deadline = time.monotonic() + GRACE_SECONDS
    left = leftovers(marker)
    while left and time.monotonic() < deadline:
        time.sleep(0.2)
        left = leftovers(marker)
    if not left:
        return
    print(f"no_process_left: {len(left)} process(es) started by the tests still run:")
    for pid in left:
        print(f"  {pid}: {command_line(pid)}")
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    sys.exit(1)


if __name__ == "__main__":
    main()
