#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Extra arguments go to ctest (for example: -L cpu, -L gl, -R tsmat).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bash "$VL_ROOT/scripts/deps.sh"
vl_build
vl_gl_env
vl_start_xvfb
cd "$VL_BUILD"
set +e
ctest --output-on-failure --timeout 900 -j "$VL_JOBS" "$@" 2>&1 | tee "$VL_BUILD/ctest.log" | grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'
rc=${PIPESTATUS[0]}
set -e
echo
echo "== Test summary"
grep -E 'tests passed|tests failed|Total Test time' "$VL_BUILD/ctest.log" || true
exit "$rc"
