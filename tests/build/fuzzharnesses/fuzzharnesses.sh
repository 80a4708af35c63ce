#!/usr/bin/env bash
# $1: the fuzz folder. Fails when a harness source (a fuzz_*.cpp defining
# LLVMFuzzerTestOneInput) is not in harnesses.txt, or a listed harness has no
# source, no vl_fuzz_harness line in CMakeLists.txt, no kept seeds, or a seed
# writer that does not exist ("formats" ones need their row in
# fuzz_seeds_formats.cpp's table). First checks itself on copies of the
# folder with one such fault each.
set -euo pipefail
fuzz=$1

# Prints one line per fault of the fuzz folder $1.
faults() {
  local dir=$1 name writer listed=()
  while read -r name writer _; do
    [[ $name =~ ^[a-z] ]] || continue
    listed+=("$name")
    [ -f "$dir/fuzz_$name.cpp" ] || echo "$name: listed, but fuzz_$name.cpp does not exist"
    grep -Eq "^vl_fuzz_harness\(fuzz_$name( |\$)" "$dir/CMakeLists.txt" ||
      echo "$name: listed, but CMakeLists.txt builds no fuzz_$name"
    [ -d "$dir/corpus/$name" ] || echo "$name: listed, but corpus/$name/ holds no kept seeds"
    case "$writer" in
      photos | graphs) ;;
      formats) grep -q "{\"$name\", " "$dir/fuzz_seeds_formats.cpp" ||
        echo "$name: its seeds are formats, but fuzz_seeds_formats.cpp has no writer for it" ;;
      *) echo "$name: unknown seed writer '$writer'" ;;
    esac
  done <"$dir/harnesses.txt"
  local source
  for source in "$dir"/fuzz_*.cpp; do
    grep -q LLVMFuzzerTestOneInput "$source" || continue
    name=$(basename "$source" .cpp)
    name=${name#fuzz_}
    [[ " ${listed[*]} " == *" $name "* ]] || echo "$name: fuzz_$name.cpp is a harness that harnesses.txt leaves out"
  done
}

# The check itself: each of these copies has exactly the fault named.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expect() {
  local case=$1 want=$2 got
  got=$(faults "$work/$case")
  if [ "$got" != "$want" ]; then
    echo "self-check '$case': expected '$want', got '$got'" >&2
    exit 1
  fi
}
copy() {
  mkdir -p "$work/$1"
  cp "$fuzz"/harnesses.txt "$fuzz"/CMakeLists.txt "$fuzz"/fuzz_*.cpp "$work/$1/"
  cp -r "$fuzz/corpus" "$work/$1/"
}
first=$(awk '/^[a-z]/ {print $1; exit}' "$fuzz/harnesses.txt")
formats=$(awk '/^[a-z]/ && $2 == "formats" {print $1; exit}' "$fuzz/harnesses.txt")
copy clean
expect clean ""
copy stray
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$work/stray/fuzz_stray.cpp"
expect stray "stray: fuzz_stray.cpp is a harness that harnesses.txt leaves out"
copy unbuilt
sed -i "/^vl_fuzz_harness(fuzz_$first /d" "$work/unbuilt/CMakeLists.txt"
expect unbuilt "$first: listed, but CMakeLists.txt builds no fuzz_$first"
copy writerless
sed -i "/{\"$formats\", /d" "$work/writerless/fuzz_seeds_formats.cpp"
expect writerless "$formats: its seeds are formats, but fuzz_seeds_formats.cpp has no writer for it"

found=$(faults "$fuzz")
if [ -n "$found" ]; then
  echo "fuzz/harnesses.txt and the harnesses disagree:" >&2
  echo "$found" | sed 's/^/  /' >&2
  exit 1
fi
echo "$(grep -c '^[a-z]' "$fuzz/harnesses.txt") harnesses listed, built, seeded and written"
