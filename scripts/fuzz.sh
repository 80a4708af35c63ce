#!/usr/bin/env bash
# Fuzzes the image reader (ImageIOManager::loadFile and its siblings) with libFuzzer.
#   VL_FUZZ_SECONDS=120 bash scripts/fuzz.sh [libFuzzer options ...]
# Builds the plain tree (for libCorvane), then the harness with clang in build-fuzz/,
# writes the seed corpus from ../shared/photos, and fuzzes for VL_FUZZ_SECONDS
# (default 120; 0 runs until stopped). Inputs that grow coverage are kept in
# build-fuzz/corpus across runs; a crash, a hang (over 20 s on one input) or an
# allocation over the cap is saved under build-fuzz/artifacts/ and fails the run.
# Replay one: build-fuzz/fuzz_imagereader build-fuzz/artifacts/crash-...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bash "$VL_ROOT/scripts/deps.sh"
VL_SANITIZE=""
VL_BUILD="${VL_BUILD:-$VL_ROOT/build}"
vl_build >/dev/null
fuzz_build="${VL_FUZZ_BUILD:-$VL_ROOT/build-fuzz}"
echo "== Build fuzzer ($fuzz_build)"
# UndefinedBehaviorSanitizer by default; AddressSanitizer (fuzzer,address,undefined)
# finds more but runs at a tenth of the speed here.
cmake -S "$VL_ROOT/fuzz" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=/usr/bin/clang++ -DVL_CORVANE_LIBRARY="$VL_BUILD/lib/libCorvane.so" \
  -DVL_FUZZ_SANITIZERS="${VL_FUZZ_SANITIZERS:-fuzzer,undefined}" >/dev/null
cmake --build "$fuzz_build" -j "$VL_JOBS"

photos="${VL_PHOTOS_DIR:-$VL_ROOT/../shared/photos}"
rm -rf "$fuzz_build/seeds"
"$fuzz_build/fuzz_seeds" "$photos" "$fuzz_build/seeds"
mkdir -p "$fuzz_build/corpus" "$fuzz_build/artifacts"
seconds="${VL_FUZZ_SECONDS:-120}"
echo "== Fuzzing the image reader for ${seconds}s"
# The reader refuses images over 2^28 pixels before allocating (16-bit RGBA:
# 2 GiB); a single allocation beyond that budget is a fault.
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
cd "$fuzz_build"
exec ./fuzz_imagereader -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -malloc_limit_mb=2100 \
  -artifact_prefix=artifacts/ -print_final_stats=1 "$@" corpus seeds
