#!/bin/sh
# The main job: set up, build, and run the demo host program against libqpcam.so: a kinetic series
# on the simulated USB head of config/simulator.ini, described by examples/detector.ini. Pass
# --demo to initialise the demo camera of config/detector.ini instead (no acquisition).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build="$top/build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target qpcam_demo
QPCAM_SIM_CONFIG="$top/config/simulator.ini"
export QPCAM_SIM_CONFIG
exec "$build/bin/qpcam_demo" "$@"
