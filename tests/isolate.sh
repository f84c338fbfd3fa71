#!/bin/sh
# Runs one test process with a temporary folder and IPC names of its own, so that test processes
# can run side by side without sharing logs, the semaphore or the shared memory, and removes them
# afterwards (a POSIX segment or lock file would otherwise outlive the test).
dir=$(mktemp -d "${TMPDIR:-/tmp}/qpcam-test.XXXXXX") || exit 1
suffix="_t$$"
# No simulated heads unless a test describes its own: the simulator beside the library would
# otherwise serve its default head to every test.
if [ -z "$QPCAM_SIM_CONFIG" ]; then
  printf '[Simulator]\nCameras = 0\n' > "$dir/no-heads.ini"
  QPCAM_SIM_CONFIG="$dir/no-heads.ini"
  export QPCAM_SIM_CONFIG
fi
TMPDIR="$dir/" QPCAM_IPC_SUFFIX="$suffix" "$@"
rc=$?
rm -rf "$dir"
rm -f /dev/shm/*"$suffix" /dev/shm/*"$suffix".* 2>/dev/null
exit $rc
