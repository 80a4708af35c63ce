#!/usr/bin/env bash
# Fuzzes the parsers of outside input with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer.
#   VL_FUZZ_SECONDS=120 bash scripts/fuzz.sh [libFuzzer options ...]
#   VL_FUZZ_TARGETS="preset npz" bash scripts/fuzz.sh   (or VL_FUZZ_TARGETS=all)
#   VL_FUZZ_MERGE=1 bash scripts/fuzz.sh                (grow the kept seeds, see below)
# Harnesses: fuzz/harnesses.txt lists them with what each fuzzes (the default:
# imagereader).
# Builds the libraries of the sanitizer tree (build-asan, as
# VL_SANITIZE=address makes it), then the harnesses with clang in build-fuzz/,
# and fuzzes each named harness in turn for VL_FUZZ_SECONDS (default 120 for
# one harness; with several, 120 shared among them; 0 runs until stopped),
# starting from its kept seeds (fuzz/corpus/<harness>/, read only) and what
# earlier runs here found (build-fuzz/corpus-<harness>/). A crash, a sanitizer
# report, a hang (over 20 s on one input), an allocation over the reader's
# memory budget or a process over the memory cap is saved under
# build-fuzz/artifacts/ and fails the run.
# Replay one: build-fuzz/fuzz_<harness> build-fuzz/artifacts/<harness>-crash-...
# VL_FUZZ_MERGE=1 then minimises the kept seeds, the finds and the seed
# writers' files (fuzz_seeds, fuzz_seeds_formats) into fuzz/corpus/<harness>/
# with libFuzzer's -merge=1: the inputs that add coverage, nothing else.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# The harnesses and their seed writers: fuzz/harnesses.txt, the one list.
all_targets=()
declare -A seed_writer
while read -r name writer _; do
  [[ $name =~ ^[a-z] ]] || continue
  all_targets+=("$name")
  seed_writer[$name]=$writer
done <"$VL_ROOT/fuzz/harnesses.txt"
read -r -a targets <<<"${VL_FUZZ_TARGETS:-imagereader}"
[ "${targets[*]}" = all ] && targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "fuzz.sh: no harness '$t' (${all_targets[*]})" >&2; exit 2; }
done
bash "$VL_ROOT/scripts/deps.sh"
# The libraries the harnesses link: the sanitizer tree's, which CI has built
# for its sanitizer run by the time it fuzzes.
VL_SANITIZE=address
VL_BUILD="${VL_FUZZ_LIBRARIES:-$VL_ROOT/build-asan}"
vl_configure
cmake --build "$VL_BUILD" -j "$VL_JOBS" --target corvane seldrin >/dev/null
fuzz_build="${VL_FUZZ_BUILD:-$VL_ROOT/build-fuzz}"
echo "== Build fuzzers ($fuzz_build)"
cmake -S "$VL_ROOT/fuzz" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=/usr/bin/clang++ -DVL_CORVANE_LIBRARY="$VL_BUILD/lib/libCorvane.so" \
  -DVL_SELDRIN_LIBRARY="$VL_BUILD/lib/libSeldrin.so" >/dev/null
cmake --build "$fuzz_build" -j "$VL_JOBS"

if [ "${#targets[@]}" -gt 1 ]; then
  seconds="${VL_FUZZ_SECONDS:-$((120 / ${#targets[@]}))}"
else
  seconds="${VL_FUZZ_SECONDS:-120}"
fi
mkdir -p "$fuzz_build/artifacts"
# The caps. The reader refuses images over 2^28 pixels before allocating
# (16-bit RGBA: 2 GiB), its memory budget: one allocation at or over it is
# reported (the other parsers read files of a few megabytes and stay far
# below). The process as a whole may hold that and AddressSanitizer's own
# memory (shadow, quarantine) beside it.
malloc_limit_mb=2047
rss_limit_mb=3072
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
photos="${VL_PHOTOS_DIR:-$VL_ROOT/../shared/photos}"
cd "$fuzz_build"
rc=0
for t in "${targets[@]}"; do
  kept="$VL_ROOT/fuzz/corpus/$t"
  mkdir -p "corpus-$t"
  echo "== Fuzzing $t for ${seconds}s (under AddressSanitizer and UndefinedBehaviorSanitizer)"
  ./"fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb="$rss_limit_mb" \
    -malloc_limit_mb="$malloc_limit_mb" -artifact_prefix=artifacts/"$t"- -print_final_stats=1 "$@" \
    "corpus-$t" "$kept" || { rc=1; continue; }
  if [ "${VL_FUZZ_MERGE:-0}" = 1 ]; then
    seeds="seeds-$t"
    rm -rf "$seeds" "merged-$t"
    mkdir -p "$seeds" "merged-$t"
    case "${seed_writer[$t]}" in
      photos) ./fuzz_seeds "$photos" "$seeds" ;;
      graphs)
        # The networks the plain tree generates.
        (VL_SANITIZE="" VL_BUILD="$VL_ROOT/build" && vl_configure &&
          cmake --build "$VL_BUILD" -j "$VL_JOBS" --target brevio_models >/dev/null)
        ./fuzz_seeds_formats "$t" "$seeds" "$VL_ROOT/build/bin/models/graphs" ;;
      *) ./fuzz_seeds_formats "$t" "$seeds" ;;
    esac
    ./"fuzz_$t" -merge=1 -timeout=20 -rss_limit_mb="$rss_limit_mb" -malloc_limit_mb="$malloc_limit_mb" \
      "merged-$t" "$kept" "corpus-$t" "$seeds"
    rm -rf "$kept"
    mv "merged-$t" "$kept"
    echo "== $t: $(ls "$kept" | wc -l) kept seeds in $kept"
  fi
done
exit "$rc"
