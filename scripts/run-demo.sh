#!/bin/sh
# The main job: set up, build, and run the demo host program against libqpcam.so.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build="$top/build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target qpcam_demo
exec "$build/bin/qpcam_demo" "$@"
