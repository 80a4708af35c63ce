# Shared by the build, test and run scripts.
VL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# VL_SANITIZE=address (AddressSanitizer + UndefinedBehaviorSanitizer) or thread
# builds into a folder of its own, so the plain build stays as it is.
VL_SANITIZE="${VL_SANITIZE:-}"
case "$VL_SANITIZE" in
  "") vl_default_build="$VL_ROOT/build" ;;
  address) vl_default_build="$VL_ROOT/build-asan" ;;
  thread) vl_default_build="$VL_ROOT/build-tsan" ;;
  *) echo "VL_SANITIZE must be empty, address or thread, not '$VL_SANITIZE'" >&2; exit 2 ;;
esac
VL_BUILD="${VL_BUILD:-$vl_default_build}"
VL_JOBS="${VL_JOBS:-$(nproc)}"

vl_configure() {
  local extra=()
  # Sanitizer builds are for the tests; the benchmarks would only cost time.
  [ -n "$VL_SANITIZE" ] && extra+=(-DVL_BUILD_BENCH=OFF)
  # CI builds each tree once from nothing on two cores, where compiling in
  # batches (cmake/VlBuildSpeed.cmake) costs far less processor time than
  # compiling file by file. Two files of a batch must not define the same name
  # at file scope, which a tree built file by file never shows: CI's build,
  # batched, is the check that keeps every batch compiling. A working tree
  # rebuilds a whole batch for one edited file, so it stays file by file there.
  # VL_UNITY_BUILD=ON or OFF overrides both.
  local unity=OFF
  [ "${CI:-}" = true ] && unity=ON
  extra+=(-DVL_UNITY_BUILD="${VL_UNITY_BUILD:-$unity}")
  # clang (installed with the fuzzers) compiles this tree in about 60 % of
  # GCC's processor time, which decides whether CI's two builds fit on two
  # cores; CC and CXX choose another compiler.
  extra+=(-DCMAKE_C_COMPILER="${CC:-clang}" -DCMAKE_CXX_COMPILER="${CXX:-clang++}")
  local args=(-S "$VL_ROOT" -B "$VL_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVL_SANITIZE="$VL_SANITIZE"
    "${extra[@]}" "$@")
  # A tree configured with the same arguments is left as it is: the build runs
  # CMake again by itself when a CMakeLists.txt or a globbed folder changed,
  # and a configure run costs several seconds on every start of the scripts.
  local stamp="$VL_BUILD/.vl-configure-args"
  if [ -f "$VL_BUILD/build.ninja" ] && [ -f "$VL_BUILD/CMakeCache.txt" ] && [ -f "$stamp" ] &&
    [ "$(cat "$stamp")" = "${args[*]}" ]; then
    return 0
  fi
  rm -f "$stamp"
  cmake "${args[@]}" >/dev/null || return
  printf '%s' "${args[*]}" >"$stamp"
}

vl_build() {
  vl_configure "$@"
  cmake --build "$VL_BUILD" -j "$VL_JOBS"
}

# Builds only the test programs that the given ctest arguments select (-L cpu,
# -R name ...) and what they depend on: every test program is the target of its
# name. Everything when they select none, so that ctest reports that itself.
vl_build_tests() {
  vl_configure
  local targets
  local names known name
  names=$(cd "$VL_BUILD" && ctest -N "$@" | sed -nE 's/^ *Test +#[0-9]+: //p')
  known=$(cmake --build "$VL_BUILD" -- -t targets all | sed -nE 's/^([^:]+):.*/\1/p' | sort -u)
  # A test is named after its program, or after it with a suffix (the same
  # program run another way): build the program. A test that runs no program
  # of ours (a script) must not shorten to the build's own "test" target.
  targets=$(for name in $names; do
      while ! grep -qxF "$name" <<<"$known" && [[ $name == *_* ]]; do name=${name%_*}; done
      [ "$name" != test ] && grep -qxF "$name" <<<"$known" && echo "$name"
    done | sort -u)
  # shellcheck disable=SC2086 # one target a word
  cmake --build "$VL_BUILD" -j "$VL_JOBS" ${targets:+--target $targets}
}

# Run-time settings of the sanitizer builds: the first report ends the program.
# Leak checking is off: Mesa and fontconfig keep allocations until exit.
vl_sanitizer_env() {
  case "$VL_SANITIZE" in
    address)
      export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=1:print_summary=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
      export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" ;;
    thread)
      export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}" ;;
  esac
}

# Stage times of a run: vl_stage_begin name ... vl_stage_end, then vl_stage_table
# prints each stage's wall time. They are kept in the file VL_STAGE_FILE (made by
# the script that prints the table), so that stages run in subshells count too.
vl_stage_begin() {
  VL_STAGE_NAME=$1
  VL_STAGE_START=$(date +%s)
}
vl_stage_end() {
  [ -n "${VL_STAGE_FILE:-}" ] || return 0
  printf '%s\t%s\n' "$VL_STAGE_NAME" $(($(date +%s) - VL_STAGE_START)) >>"$VL_STAGE_FILE"
}
vl_stage_table() {
  echo
  echo "== Stage times"
  awk -F'\t' '{ printf "%-24s %3d min %02d s\n", $1, int($2 / 60), $2 % 60; total += $2 }
    END { printf "%-24s %3d min %02d s\n", "total", int(total / 60), total % 60 }' "$VL_STAGE_FILE"
}

# One X server for a whole run of the program or the benchmarks: Qt needs X for
# a real OpenGL core context. (Test programs start their own.)
vl_start_xvfb() {
  if [ -n "${VL_KEEP_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ]; then return; fi
  local fifo; fifo=$(mktemp -u); mkfifo "$fifo"
  VL_XVFB_LOG=$(mktemp /tmp/vl-xvfb-XXXXXX.log)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >"$VL_XVFB_LOG" 2>&1 &
  VL_XVFB_PID=$!
  local num; read -r -t 20 num <"$fifo" || { echo "Xvfb did not start:" >&2; cat "$VL_XVFB_LOG" >&2; rm -f "$fifo"; return 1; }
  rm -f "$fifo"
  export DISPLAY=":$num"
  trap 'kill $VL_XVFB_PID 2>/dev/null || true; rm -f "$VL_XVFB_LOG"' EXIT
}

# For a run whose program found no window: whether the X server started above
# still runs and takes a client, and what it said (the failed tries of other
# displays' sockets left out).
vl_xvfb_report() {
  [ -n "${VL_XVFB_PID:-}" ] || return 0
  local state="running"; kill -0 "$VL_XVFB_PID" 2>/dev/null || state="no longer running"
  local client="takes a client"; xdpyinfo >/dev/null 2>&1 || client="refuses a client"
  echo "X server $DISPLAY (process $VL_XVFB_PID): $state, $client; its log:"
  grep -v '_XSERVTrans' "$VL_XVFB_LOG" | tail -n 20
}

vl_gl_env() {
  export LIBGL_ALWAYS_SOFTWARE=1
  export QT_QPA_PLATFORM=xcb
  export QT_XCB_GL_INTEGRATION=xcb_glx
}

if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR=$(mktemp -d /tmp/vl-runtime-XXXXXX)
  chmod 700 "$XDG_RUNTIME_DIR"
fi
