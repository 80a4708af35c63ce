#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# Extra arguments go to ctest (for example: -L cpu, -L gl, -R tsmat).
# VL_SANITIZE=address or thread: the same in a sanitizer build (build-asan, build-tsan),
# which builds only the test programs the ctest arguments select.
# CI=true: the suite plain, then every program again under AddressSanitizer +
# UndefinedBehaviorSanitizer (the long editing runs with a few cycles there;
# sanitizer_selection below), then a bounded fuzzing run of every parser harness
# (scripts/fuzz.sh: building the harnesses and two minutes of fuzzing);
# each of the three decides the result.
# Every GL and QML test program runs on an X server of its own
# (testsupport/own_xserver.sh, CTest's launcher for them), so programs run side
# by side and a failed one is never run again: a failure is a fault to find.
# The run ends with a table of the time each stage took.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
VL_STAGE_FILE=$(mktemp /tmp/vl-stages-XXXXXX)
trap 'rm -f "$VL_STAGE_FILE"' EXIT

vl_stage_begin install
bash "$VL_ROOT/scripts/deps.sh"
vl_stage_end

stage_kind() {
  case "$VL_SANITIZE" in
    "") echo plain ;;
    address) echo sanitizer ;;
    *) echo "sanitizer ($VL_SANITIZE)" ;;
  esac
}

# Builds the suite in the current VL_SANITIZE/VL_BUILD.
build_suite() {
  echo "== Build ${VL_SANITIZE:-plain} ($VL_BUILD)"
  vl_stage_begin "$(stage_kind) build"
  local rc=0
  if [ -n "$VL_SANITIZE" ]; then
    # A sanitizer build serves only the tests it runs.
    vl_build_tests "$@" || rc=$?
  else
    vl_build || rc=$?
  fi
  vl_stage_end
  return "$rc"
}

# Runs the suite in the current VL_SANITIZE/VL_BUILD; returns ctest's status.
test_suite() {
  vl_stage_begin "$(stage_kind) tests"
  vl_sanitizer_env
  local rc options=$-
  set +e
  (cd "$VL_BUILD" && ctest --output-on-failure --timeout 900 -j "$VL_JOBS" "$@") 2>&1 | tee "$VL_BUILD/ctest.log" \
    | grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'
  rc=${PIPESTATUS[0]}
  [[ $options == *e* ]] && set -e
  vl_stage_end
  echo
  echo "== Test summary (${VL_SANITIZE:-plain})"
  grep -E 'tests passed|tests failed|Total Test time' "$VL_BUILD/ctest.log" || true
  return "$rc"
}

# The tests CI runs under the sanitizers, as a ctest regular expression: every
# program (the long editing runs, *_soak, take a few cycles there instead of
# their plain length: tests/app/smoke). For a machine where that does not fit,
# VL_SANITIZER_TURNS=n takes every cpu program and every n-th gl and qml
# program (in ctest's order), starting at the commit count modulo n, so that
# each runs at least once in n submissions.
sanitizer_selection() {
  local turns=${VL_SANITIZER_TURNS:-1} turn i=0 name names=()
  turn=$(( $(git -C "$VL_ROOT" rev-list --count HEAD 2>/dev/null || echo 0) % turns ))
  names+=($(cd "$plain_build" && ctest -N -L cpu | sed -nE 's/^ *Test +#[0-9]+: //p'))
  for name in $(cd "$plain_build" && ctest -N -LE cpu | sed -nE 's/^ *Test +#[0-9]+: //p'); do
    [ $((i % turns)) -eq "$turn" ] && names+=("$name")
    i=$((i + 1))
  done
  local IFS='|'
  echo "^(${names[*]})\$"
}

vl_gl_env
if [ "${CI:-}" = true ] && [ -z "$VL_SANITIZE" ]; then
  plain_build="$VL_BUILD"
  set +e
  if ! build_suite; then
    vl_stage_table
    exit 1
  fi
  test_suite "$@"
  plain_rc=$?
  # Again under AddressSanitizer + UndefinedBehaviorSanitizer.
  selection=$(sanitizer_selection)
  echo "== Under the sanitizers: $selection"
  (
    export VL_SANITIZE=address VL_BUILD="${plain_build}-asan"
    build_suite -R "$selection" "$@" || exit
    test_suite -R "$selection" "$@"
  )
  asan_rc=$?
  vl_stage_begin fuzzing
  VL_FUZZ_TARGETS=all timeout 900 bash "$VL_ROOT/scripts/fuzz.sh"
  fuzz_rc=$?
  vl_stage_end
  set -e
  echo
  echo "== Plain run: exit $plain_rc; AddressSanitizer run: exit $asan_rc; fuzzing run: exit $fuzz_rc"
  # The end of the output is what a CI report keeps: the failed programs of
  # both runs go there.
  for log in "$plain_build/ctest.log" "${plain_build}-asan/ctest.log"; do
    [ -f "$log" ] || continue
    echo "== Test summary ($log)"
    sed -nE '/tests passed|tests failed|Total Test time/p; /The following tests FAILED/,$p' "$log"
    # What each failure said (a failed check, a sanitizer's report, a time-out),
    # so that the report shows why as well as what.
    if grep -q 'The following tests FAILED' "$log"; then
      echo "== Failures ($log)"
      # A failed check's own words follow its Expected line: keep a few lines;
      # of a program the launcher found stuck, its main thread's stack.
      awk '/: Failure$/ { n = 6 } /own_xserver.sh: .* still running after/ { n = 44 } n > 0 { print; n--; next }
           /FAIL!|^ *Loc: |SUMMARY: [A-Za-z]+Sanitizer|runtime error:|\*\*\*(Timeout|Exception)/' "$log" \
        | cut -c1-300 | head -n 90
    fi
  done
  vl_stage_table
  if [ "$plain_rc" -ne 0 ] || [ "$asan_rc" -ne 0 ] || [ "$fuzz_rc" -ne 0 ]; then
    exit 1
  fi
else
  set +e
  build_suite "$@" && test_suite "$@"
  rc=$?
  set -e
  vl_stage_table
  exit "$rc"
fi
