#!/usr/bin/env bash
# $@: object files; those built from a *_avx2.cpp or *_avx512.cpp source
# (vl_avx2_source, vl_avx512_source) must define no weak function containing
# a VEX- or EVEX-encoded instruction: on a processor without that set the
# linker's pick of that copy would fault wherever the function is called,
# behind the run-time check or not.
set -euo pipefail
objects=()
# CTest hands each library's objects over as one ;-separated list.
given=()
for list in "$@"; do
  IFS=';' read -r -a part <<<"$list"
  given+=("${part[@]}")
done
for o in "${given[@]}"; do
  [[ $o == *_avx2.cpp.o || $o == *_avx512.cpp.o ]] && objects+=("$o")
done
if [ ${#objects[@]} -eq 0 ]; then
  echo "no AVX2 object among the ${#given[@]} given" >&2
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
  # A name that mentions one only a wide form has (its namespaces,
  # OpenCV's wide types) is shared with no other object.
  hits=$(comm -12 <(echo "$weak") <(echo "$avx") | c++filt |
    grep -Ev '(CpuVector256|CpuVector512|(CpuFinishing|BrevioCpu|NineTapCpu|LLFCpu)(8|16))::|hal_AVX2|hal_AVX512_SKX' || true)
  if [ -n "$hits" ]; then
    echo "$o defines weak functions with AVX code:" >&2
    echo "$hits" | sed 's/^/  /' >&2
    bad=1
  fi
done
[ $bad -eq 0 ] && echo "${#objects[@]} AVX2 and AVX-512 objects define no weak function with AVX code"
exit $bad
