#!/bin/sh
# Runs every test: set up, then build and test a normal, an ASan+UBSan and a TSan build. The normal
# build also runs the README's main job as a host would (the demo against config/simulator.ini).
# QPCAM_BUILDS limits the builds (e.g. QPCAM_BUILDS="normal"); QPCAM_JOBS sets the parallelism.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
jobs=${QPCAM_JOBS:-$(nproc)}
builds=${QPCAM_BUILDS:-"normal address thread"}
status=0
for kind in $builds; do
  case $kind in
    normal) dir="$top/build"; sanitize=none ;;
    address) dir="$top/build-asan"; sanitize=address ;;
    thread) dir="$top/build-tsan"; sanitize=thread ;;
    *) echo "unknown build $kind"; exit 2 ;;
  esac
  echo "=== $kind build"
  cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQPCAM_SANITIZE=$sanitize >/dev/null
  cmake --build "$dir" -j"$jobs"
  if [ "$kind" = normal ]; then
    # The main job, in a temporary folder and IPC names of its own so it never meets a test's.
    echo "=== main job"
    scratch=$(mktemp -d)
    if ! TMPDIR="$scratch/" QPCAM_IPC_SUFFIX="_mainjob$$" QPCAM_SIM_CONFIG="$top/config/simulator.ini" \
         timeout 120 "$dir/bin/qpcam_demo" "$dir/lib/libqpcam.so" "$top/examples"; then
      echo "the main job failed"
      status=1
    fi
    rm -rf "$scratch"
    rm -f /dev/shm/*"_mainjob$$"* 2>/dev/null || true
  fi
  # halt_on_error keeps a sanitizer report from passing as a green test.
  if ! ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
       TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
       ctest --test-dir "$dir" --output-on-failure -j"$jobs"; then
    status=1
  fi
done
exit $status
