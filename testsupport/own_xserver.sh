#!/usr/bin/env bash
# own_xserver.sh program [arguments...]
# CTest's launcher for the GL and QML test programs: each gets an X server of
# its own, so no other program's window can take its focus, move the pointer
# under it or overwrite a property of its root window. Xvfb picks a free display
# itself (-displayfd), which, unlike guessing a number, cannot race with the
# servers of programs started beside it. The program's exit status is the
# launcher's; a server that does not come up is a failure of the test.
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: own_xserver.sh program [arguments...]" >&2
  exit 2
fi

if ! command -v "$1" >/dev/null; then
  echo "own_xserver.sh: no program $1 (not built?)" >&2
  exit 127
fi

# Mesa's software rasteriser, through GLX: the setting the tests are written for.
export LIBGL_ALWAYS_SOFTWARE="${LIBGL_ALWAYS_SOFTWARE:-1}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-xcb}"
export QT_XCB_GL_INTEGRATION="${QT_XCB_GL_INTEGRATION:-xcb_glx}"

dir=$(mktemp -d "${TMPDIR:-/tmp}/vl-xserver-XXXXXX") || exit 2
xvfb_pid=
child=
watchdog=
stop_server() {
  if [ -n "$watchdog" ]; then
    kill "$watchdog" 2>/dev/null
    wait "$watchdog" 2>/dev/null
  fi
  if [ -n "$child" ]; then
    kill "$child" 2>/dev/null
    wait "$child" 2>/dev/null
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
  fi
  rm -rf "$dir"
}
trap stop_server EXIT
# A timed-out test is ended by CTest with a signal: the server goes with it.
trap 'exit 143' TERM
trap 'exit 130' INT

mkfifo "$dir/displayfd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/displayfd" >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!
num=
read -r -t 30 num <"$dir/displayfd"
if [ -z "$num" ]; then
  echo "own_xserver.sh: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 2
fi
export DISPLAY=":$num"
unset XAUTHORITY

"$@" &
child=$!
# A program still running close to its time limit is most likely stuck: the
# stacks of its threads, its main thread first, say where, before CTest ends
# it. VL_HANG_REPORT_AFTER (seconds) comes with the test's own limit.
if [ -n "${VL_HANG_REPORT_AFTER:-}" ] && command -v gdb >/dev/null; then
  (
    sleep "$VL_HANG_REPORT_AFTER" </dev/null >/dev/null 2>&1
    if kill -0 "$child" 2>/dev/null; then
      echo "own_xserver.sh: $1 still running after $VL_HANG_REPORT_AFTER s; where its threads are:" >&2
      timeout 120 gdb -p "$child" -batch -nx -ex "set pagination off" -ex "thread 1" -ex "bt 40" \
        -ex "thread apply all bt 20" </dev/null 2>&1 | grep -E '^(Thread|#|\[Switching)' | cut -c1-300 | head -n 600 >&2
      echo "own_xserver.sh: end of the threads of $1" >&2
    fi
  ) &
  watchdog=$!
fi
# wait returns early when a trapped signal arrives; the EXIT trap then ends
# the program and the server.
wait "$child"
status=$?
child=
# A server that went away under the program is the failure's cause: say so.
if [ "$status" != 0 ] && ! kill -0 "$xvfb_pid" 2>/dev/null; then
  echo "own_xserver.sh: the X server of $DISPLAY ended before the program did:" >&2
  grep -v '_XSERVTrans' "$dir/xvfb.log" | tail -n 20 >&2
fi
exit "$status"
