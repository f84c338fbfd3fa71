#!/bin/sh
# Fuzzes one surface with libFuzzer: builds its harness with clang (libFuzzer, ASan and UBSan) in
# build-fuzz, runs it for SECONDS (default 60) on its corpus, and prints each new crash with its
# minimised input. Without arguments it lists the surfaces (the harnesses of tests/fuzz).
#
#   scripts/fuzz.sh SURFACE [SECONDS]
#
# Inputs the run adds stay in build-fuzz/corpus/SURFACE, crashes in build-fuzz/artifacts/SURFACE. A
# reproducer worth keeping goes, minimised and named for its fault, into tests/fuzz/corpus/SURFACE,
# where every CI build replays it. FUZZ_JOBS sets the build's parallelism (4), FUZZ_RSS_MB the
# memory cap (2048), FUZZ_TIMEOUT the seconds one input may take (10).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
surfaces=$(cd "$top/tests/fuzz" && ls *_fuzz.cpp | sed 's/_fuzz\.cpp$//' | tr '\n' ' ')
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: scripts/fuzz.sh SURFACE [SECONDS]"
  echo "surfaces:" $surfaces
  exit 2
fi
surface=$1
seconds=${2:-60}
echo " $surfaces " | grep -q " $surface " || { echo "unknown surface $surface; surfaces:" $surfaces; exit 2; }

# The build's own packages, then clang and its fuzzer runtime when missing.
"$top/scripts/install-deps.sh"
fuzzer_runtime() {
  command -v clang++ >/dev/null 2>&1 && [ -f "$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-x86_64.a" ]
}
if ! fuzzer_runtime; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing: clang libclang-rt-14-dev"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq clang libclang-rt-14-dev
  fuzzer_runtime || { echo "clang's libFuzzer runtime is still missing"; exit 1; }
fi

build="$top/build-fuzz"
mkdir -p "$build"
# Two surfaces may be fuzzed at once: their configure and build steps take turns.
(
  flock 9
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQPCAM_FUZZ=ON \
    -DQPCAM_BUILD_TESTS=OFF -DQPCAM_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j"${FUZZ_JOBS:-4}" --target "qpcam_fuzz_$surface"
) 9>"$build/.build-lock"
fuzzer="$build/fuzz/qpcam_fuzz_$surface"

# libFuzzer reads folders only: the seeds (corpus folder and single files) are gathered in one.
corpus="$build/corpus/$surface"
seeds="$build/seeds/$surface"
artifacts="$build/artifacts/$surface"
rm -rf "$seeds"
mkdir -p "$corpus" "$seeds" "$artifacts"
while IFS= read -r seed; do
  [ -z "$seed" ] && continue
  if [ -d "$seed" ]; then cp -R "$seed/." "$seeds/"; elif [ -f "$seed" ]; then cp "$seed" "$seeds/"; fi
done < "$build/fuzz/$surface.seeds"

# The harnesses write only into a folder of their own under TMPDIR; the registry's shared segment
# carries a name of this run's own.
work=$(mktemp -d "${TMPDIR:-/tmp}/qpcam-fuzz-run.XXXXXX")
suffix="_fuzz$$"
trap 'rm -rf "$work"; rm -f /dev/shm/*"$suffix" /dev/shm/*"$suffix".* 2>/dev/null' EXIT
stamp="$work/started"
touch "$stamp"
log="$build/fuzz-$surface.log"
export TMPDIR="$work/" QPCAM_IPC_SUFFIX="$suffix"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

echo "=== fuzzing $surface for $seconds s (log: $log)"
set +e
{ "$fuzzer" -max_total_time="$seconds" -rss_limit_mb="${FUZZ_RSS_MB:-2048}" -timeout="${FUZZ_TIMEOUT:-10}" \
    -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" "$seeds" 2>&1
  echo $? > "$work/status"; } | tee "$log"
set -e

echo "=== $surface: $(grep -E '^#[0-9]+' "$log" | tail -1)"
grep -E '^stat::number_of_executed_units' "$log" || true
found=0
for crash in $(find "$artifacts" -type f -newer "$stamp" ! -name '*.min' | sort); do
  found=$((found + 1))
  echo "=== new crash: $crash"
  "$fuzzer" -minimize_crash=1 -max_total_time=60 -timeout="${FUZZ_TIMEOUT:-10}" \
    -exact_artifact_path="$crash.min" "$crash" >"$crash.minimise.log" 2>&1 || true
  [ -f "$crash.min" ] || cp "$crash" "$crash.min"
  echo "minimised ($(wc -c < "$crash.min") bytes): $crash.min"
  od -A x -t x1z -v "$crash.min" | head -16
  "$fuzzer" "$crash.min" 2>&1 | grep -E 'ERROR|SUMMARY|check failed|runtime error' | head -5 || true
done
if [ "$found" -gt 0 ]; then
  echo "=== $found new crash(es) in $surface"
  exit 1
fi
[ "$(cat "$work/status")" = 0 ] || { echo "=== the fuzzer ended with status $(cat "$work/status")"; exit 1; }
echo "=== no crash in $surface"
