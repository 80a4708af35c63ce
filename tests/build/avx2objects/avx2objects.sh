#!/usr/bin/env bash
# $1: the build folder. Every object built from a *_avx2.cpp source (see
# vl_avx2_source) must define no weak function containing a VEX-encoded
# instruction: on a processor without AVX2 the linker's pick of that copy
# would fault wherever the function is called, behind the check or not.
set -euo pipefail
build=$1
mapfile -t objects < <(find "$build" -name '*_avx2.cpp.o' | sort)
if [ ${#objects[@]} -eq 0 ]; then
  echo "no AVX2 objects under $build" >&2
  exit 1
fi
bad=0
for o in "${objects[@]}"; do
  # Weak definitions (W, V) and unique globals (u), by their mangled names.
  weak=$(nm --defined-only "$o" | awk '$2 ~ /^[WVu]$/ {print $3}' | sort -u)
  [ -n "$weak" ] || continue
  # Functions of the object that hold an AVX instruction (mnemonics with the
  # VEX prefix start with "v"; none of the other v-instructions appear in
  # user code).
  avx=$(objdump -d --no-show-raw-insn "$o" |
    awk '/^[0-9a-f]+ <.*>:$/ {f = substr($2, 2, length($2) - 3)}
         /^ +[0-9a-f]+:\tv[a-z0-9]+ / {print f}' | sort -u)
  hits=$(comm -12 <(echo "$weak") <(echo "$avx") || true)
  if [ -n "$hits" ]; then
    echo "$o defines weak functions with AVX code:" >&2
    echo "$hits" | c++filt | sed 's/^/  /' >&2
    bad=1
  fi
done
[ $bad -eq 0 ] && echo "${#objects[@]} AVX2 objects define no weak function with AVX code"
exit $bad
