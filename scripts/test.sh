#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Extra arguments go to ctest (for example: -L cpu, -L gl, -R tsmat).
# VL_SANITIZE=address or thread: the same in a sanitizer build (build-asan, build-tsan),
# which builds only the test programs the ctest arguments select.
# CI=true: the suite plain, then the cpu group again under AddressSanitizer +
# UndefinedBehaviorSanitizer, then a bounded fuzzing run of every parser harness
# (scripts/fuzz.sh: about three minutes in all); each of the three decides the result.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bash "$VL_ROOT/scripts/deps.sh"

# Builds and runs the suite in the current VL_SANITIZE/VL_BUILD; returns ctest's status.
run_suite() {
  echo "== Build ${VL_SANITIZE:-plain} ($VL_BUILD)"
  if [ -n "$VL_SANITIZE" ]; then
    # A sanitizer build serves only the tests it runs.
    vl_build_tests "$@"
  else
    vl_build
  fi
  vl_sanitizer_env
  # The GL and QML programs share one X server: another program's window or
  # focus change can break a mouse or key case of one running beside it. A
  # failed program runs once more in the plain build (the log keeps the first
  # failure); a sanitizer build never retries, so no report is hidden.
  local repeat=()
  [ -z "$VL_SANITIZE" ] && repeat=(--repeat until-pass:2)
  local rc
  set +e
  (cd "$VL_BUILD" && ctest --output-on-failure --timeout 900 -j "$VL_JOBS" "${repeat[@]}" "$@") 2>&1 | tee "$VL_BUILD/ctest.log" \
    | grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'
  rc=${PIPESTATUS[0]}
  set -e
  echo
  echo "== Test summary (${VL_SANITIZE:-plain})"
  grep -E 'tests passed|tests failed|Total Test time' "$VL_BUILD/ctest.log" || true
  return "$rc"
}

vl_gl_env
vl_start_xvfb
if [ "${CI:-}" = true ] && [ -z "$VL_SANITIZE" ]; then
  plain_build="$VL_BUILD"
  run_suite "$@"
  # CI runs the cpu group under the sanitizers: with the GL and QML programs as
  # well, CI would need well over its 90 minutes on two cores (a second build of
  # nearly the whole tree, and their tests spend their time in Mesa's software
  # rasteriser). `VL_SANITIZE=address bash scripts/test.sh` runs them all.
  set +e
  ( export VL_SANITIZE=address VL_BUILD="${plain_build}-asan"; run_suite -L cpu "$@" )
  asan_rc=$?
  VL_FUZZ_TARGETS=all timeout 900 bash "$VL_ROOT/scripts/fuzz.sh"
  fuzz_rc=$?
  set -e
  echo
  echo "== AddressSanitizer run (cpu group): exit $asan_rc; fuzzing run: exit $fuzz_rc"
  echo "== Test summary (plain)"
  grep -E 'tests passed|tests failed|Total Test time' "$plain_build/ctest.log" || true
  if [ "$asan_rc" -ne 0 ] || [ "$fuzz_rc" -ne 0 ]; then
    exit 1
  fi
else
  run_suite "$@"
fi
