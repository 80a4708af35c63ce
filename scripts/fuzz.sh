#!/usr/bin/env bash
# Fuzzes the parsers of outside input with libFuzzer.
#   VL_FUZZ_SECONDS=120 bash scripts/fuzz.sh [libFuzzer options ...]
#   VL_FUZZ_TARGETS="preset npz" bash scripts/fuzz.sh   (or VL_FUZZ_TARGETS=all)
# Harnesses: imagereader (ImageIOManager::loadFile and its siblings; the default),
# preset (.tpr files: the preset store's reader and the parameter parser),
# npz (numpy weight archives), modelarchive (encrypted model archives, TzArchive),
# packedweights (the packed weight file pair, WeightTable::readPair),
# frozengraph (the network engine's frozen graphs, TtfUtils::readGraph),
# filtermodule (filter modules, Windows and native: their resources and PiPL
# records), sharedmemory (the Photoshop plug-in's and the masking program's
# shared-memory channels and records).
# Builds the plain tree (for its libraries), then the harnesses with clang in
# build-fuzz/, writes their seed corpora (images from ../shared/photos), and
# fuzzes each named harness in turn for VL_FUZZ_SECONDS (default 120 for one
# harness; with several, 120 shared among them; 0 runs until stopped). Inputs
# that grow coverage are kept in build-fuzz/corpus-<harness> across runs; a
# crash, a hang (over 20 s on one input) or an allocation over the cap is saved
# under build-fuzz/artifacts/ and fails the run.
# Replay one: build-fuzz/fuzz_<harness> build-fuzz/artifacts/crash-...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
all_targets=(imagereader preset npz modelarchive packedweights frozengraph filtermodule sharedmemory)
read -r -a targets <<<"${VL_FUZZ_TARGETS:-imagereader}"
[ "${targets[*]}" = all ] && targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "fuzz.sh: no harness '$t' (${all_targets[*]})" >&2; exit 2; }
done
bash "$VL_ROOT/scripts/deps.sh"
VL_SANITIZE=""
VL_BUILD="${VL_BUILD:-$VL_ROOT/build}"
# Only what the harnesses link and seed from: the libraries and the generated networks.
vl_configure
cmake --build "$VL_BUILD" -j "$VL_JOBS" --target corvane seldrin brevio_models >/dev/null
fuzz_build="${VL_FUZZ_BUILD:-$VL_ROOT/build-fuzz}"
echo "== Build fuzzers ($fuzz_build)"
# UndefinedBehaviorSanitizer by default; AddressSanitizer (fuzzer,address,undefined)
# finds more but runs at a tenth of the speed here.
cmake -S "$VL_ROOT/fuzz" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=/usr/bin/clang++ -DVL_CORVANE_LIBRARY="$VL_BUILD/lib/libCorvane.so" \
  -DVL_SELDRIN_LIBRARY="$VL_BUILD/lib/libSeldrin.so" \
  -DVL_FUZZ_SANITIZERS="${VL_FUZZ_SANITIZERS:-fuzzer,undefined}" >/dev/null
cmake --build "$fuzz_build" -j "$VL_JOBS"

photos="${VL_PHOTOS_DIR:-$VL_ROOT/../shared/photos}"
if [ "${#targets[@]}" -gt 1 ]; then
  seconds="${VL_FUZZ_SECONDS:-$((120 / ${#targets[@]}))}"
else
  seconds="${VL_FUZZ_SECONDS:-120}"
fi
mkdir -p "$fuzz_build/artifacts"
# The reader refuses images over 2^28 pixels before allocating (16-bit RGBA:
# 2 GiB); a single allocation beyond that budget is a fault. The other parsers
# read files of a few megabytes: the same cap holds for them.
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
cd "$fuzz_build"
for t in "${targets[@]}"; do
  seeds="seeds-$t"
  rm -rf "$seeds"
  mkdir -p "$seeds" "corpus-$t"
  if [ "$t" = imagereader ]; then
    ./fuzz_seeds "$photos" "$seeds"
  elif [ "$t" = frozengraph ]; then
    ./fuzz_seeds_formats frozengraph "$seeds" "$VL_BUILD/bin/models/graphs"
  else
    ./fuzz_seeds_formats "$t" "$seeds"
  fi
  echo "== Fuzzing $t for ${seconds}s"
  ./"fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -malloc_limit_mb=2100 \
    -artifact_prefix=artifacts/"$t"- -print_final_stats=1 "$@" "corpus-$t" "$seeds"
done
