#!/usr/bin/env bash
# Builds and runs the benchmarks (all, or those named): scripts/bench.sh [bench_name ...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bash "$VL_ROOT/scripts/deps.sh"
vl_build
vl_gl_env
vl_start_xvfb
cd "$VL_ROOT"
if [ $# -gt 0 ]; then list=("$@"); else mapfile -t list < <(find "$VL_BUILD/bin" -maxdepth 1 -name 'bench_*' -type f -printf '%f\n' | sort); fi
for b in "${list[@]}"; do
  echo "== $b"
  "$VL_BUILD/bin/$b" --benchmark_counters_tabular=true
done
