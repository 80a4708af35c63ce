#!/usr/bin/env bash
# Installs what is missing, builds, and starts Velmora Lumetra as an external
# editor on a copy of a photograph:
#
#     bash scripts/run.sh [photo]
#
# Without a photo it takes one from ../shared/photos/. The run gets a folder of
# its own (settings, application data, logs, temporary files; printed at the
# end) so the user's own settings stay untouched; file logging is on there, the
# logs and a screenshot taken once the photo shows (screenshot.png; the product
# tour is off for the run unless VL_RUN_TOUR=1) are kept in it. Without a
# display the script starts its own Xvfb and plays the user: it chooses
# "Standard" in "Auto Lumetra" once the panel shows, keeps
# screenshot-standard.png once the network has run and
# the picture settled, and clicks "Apply" VL_RUN_SECONDS (default 10) seconds
# later, which writes the copy and ends the program; with a display, the user
# closes it. The script ends with the program's exit code, or 1 when the
# program ended with 0 but a step of the run without a display did not happen
# (no window, no photo, no network result, no end after "Apply", no written
# copy).
#
# For tests of this script on a tree that is already built: VL_RUN_BUILD=0
# skips the installation and the build. VL_RUN_TOUR=1 leaves the product tour
# on, as a first start shows it; without a display the script then closes it
# with Escape before it plays.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
if [ "${VL_RUN_BUILD:-1}" != 0 ]; then
  bash "$VL_ROOT/scripts/deps.sh"
  vl_build
fi

photos_dir() {
  if [ -n "${VL_PHOTOS_DIR:-}" ] && [ -d "$VL_PHOTOS_DIR" ]; then echo "$VL_PHOTOS_DIR"; return; fi
  if [ -d "$VL_ROOT/../shared/photos" ]; then echo "$VL_ROOT/../shared/photos"; return; fi
  # A git worktree finds the photographs beside its main checkout.
  local common; common=$(git -C "$VL_ROOT" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
  echo "${common:+$common/../../shared/photos}"
}

photo="${1:-}"
[ -n "$photo" ] || photo="$(photos_dir)/chelsea.png"
if [ ! -f "$photo" ]; then
  echo "No such photograph: $photo" >&2
  exit 2
fi

run_dir=$(mktemp -d /tmp/velmoralumetra-run-XXXXXX)
mkdir -p "$run_dir/config/Velmora Labs" "$run_dir/data" "$run_dir/tmp"
cp "$photo" "$run_dir/"
copy="$run_dir/$(basename "$photo")"
chmod u+w "$copy"  # an external editor writes its result back
# A known window size: the run without a display clicks at known places. The
# product tour stays off (unless VL_RUN_TOUR=1) so that the screenshots show
# the photo, and the right column shows the adjustment panel rather than the
# presets.
tour=false
[ "${VL_RUN_TOUR:-0}" = 1 ] && tour=true
printf '[appMain]\nfileLoggingEnabled=true\nshowProductTourOnStartup=%s\nshowPresetPanel=false\nvmMain_width=1280\nvmMain_height=760\n' \
  "$tour" >"$run_dir/config/Velmora Labs/Velmora Lumetra.conf"
logs="$run_dir/data/Velmora Labs/Velmora Lumetra/Logs"
# Said first too: a run that hangs can be looked into before it ends.
echo "Run folder (photo copy, settings, logs): $run_dir"

headless=0
if [ -z "${DISPLAY:-}" ]; then
  vl_gl_env
  vl_start_xvfb
  headless=1
fi
xwin="$VL_BUILD/tools/vl_xwin"

set +e
XDG_CONFIG_HOME="$run_dir/config" XDG_DATA_HOME="$run_dir/data" TMPDIR="$run_dir/tmp" \
  "$VL_BUILD/bin/VelmoraLumetra" "$copy" &
pid=$!

# Waits up to $1 seconds for the command in the remaining arguments to
# succeed, looking every 0.2 s; false when the program ended first or time
# ran out.
wait_for() {
  local seconds=$1; shift
  local i
  for ((i = 0; i < seconds * 5; i++)); do
    kill -0 "$pid" 2>/dev/null || return 1
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}
running() { kill -0 "$pid" 2>/dev/null; }
window_up() { [ -n "$("$xwin" list "$pid")" ]; }
server_ready() { grep -rqs "processing server ready" "$logs"; }
network_done() { grep -rqs "Total NN process time" "$logs"; }
# The workspace names the window after the file once it has opened it.
main_window() { "$xwin" list "$pid" | grep -F "$(basename "$copy")" | head -n 1 | cut -d' ' -f1; }
photo_open() { [ -n "$(main_window)" ]; }
# The picture has settled when two screenshots a second apart are the same.
settled() {
  "$xwin" shot "$run_dir/.shot-a.png" && sleep 1 && "$xwin" shot "$run_dir/.shot-b.png" \
    && cmp -s "$run_dir/.shot-a.png" "$run_dir/.shot-b.png"
}

# The window's size is stored in the settings, so the controls are at known
# places (window coordinates): the click targets, and a point of each away
# from its text that shows the style's blue when the choice is made ("Off",
# "Standard") or the button enabled ("Apply").
window=""
click() { xdotool mousemove --sync --window "$window" "$1" "$2" click 1 >/dev/null 2>&1; }
blue_at() {
  local r g b
  read -r r g b < <("$xwin" pixel "$window" "$1" "$2") || return 1
  [ "$b" -gt 180 ] && [ $((b - r)) -gt 100 ]
}
panel_shown() { blue_at 985 350; }                       # "Off" chosen
standard_shown() { network_done && blue_at 1075 350 && blue_at 1140 722; } # "Standard" chosen, "Apply" enabled

# Without a display the script plays the user once: it waits until the
# adjustment panel shows "Off" chosen, chooses "Standard", waits until the
# network has run, "Standard" shows chosen, "Apply" enabled and the picture
# has settled, keeps a second screenshot and later clicks "Apply", which
# writes the result over the photo's copy and ends the program. False, with
# the step that did not happen said, when one did not.
play_standard() {
  # The product tour answers Escape; it covers the panel until then.
  if [ "$tour" = true ]; then
    xdotool windowfocus --sync "$window" key Escape >/dev/null 2>&1
  fi
  if ! wait_for 60 panel_shown; then
    echo "The adjustment panel did not show \"Off\" chosen (see the logs)."
    return 1
  fi
  click 1111 357 # "Standard"
  if ! wait_for 300 standard_shown || ! wait_for 60 settled; then
    echo "The network's result did not show after choosing \"Standard\" (see the logs)."
    return 1
  fi
  "$xwin" shot "$run_dir/screenshot-standard.png" &&
    echo "Screenshot after choosing \"Standard\": $run_dir/screenshot-standard.png"
  sleep "${VL_RUN_SECONDS:-10}" # time for a look at the result before "Apply"
  click 1192 732 # "Apply"
  wait_for 120 false
  if running; then
    echo "The program did not end after \"Apply\"."
    return 1
  fi
  if cmp -s "$photo" "$copy"; then
    echo "The photo's copy was not written."
    return 1
  fi
  echo "Result written: $copy"
}

played=1
if wait_for 120 window_up; then
  echo "Window up."
  if wait_for 120 server_ready; then
    echo "Processing server ready."
    if wait_for 120 photo_open && wait_for 60 settled; then
      echo "Photo shown."
    else
      echo "The photo did not show and settle (see the logs)."
      played=0
    fi
  else
    echo "The processing server did not report ready (see the logs)."
    played=0
  fi
  rm -f "$run_dir/.shot-a.png" "$run_dir/.shot-b.png"
  "$xwin" shot "$run_dir/screenshot.png" && echo "Screenshot: $run_dir/screenshot.png"
  if [ "$headless" = 1 ]; then
    window=$(main_window)
    [ "$played" = 1 ] && play_standard || played=0
    rm -f "$run_dir/.shot-a.png" "$run_dir/.shot-b.png"
    running && "$xwin" close "$pid"
  fi
else
  if running; then
    echo "No window appeared."
  else
    echo "The program ended before it showed a window."
  fi
  played=0
  [ "$headless" = 1 ] && vl_xvfb_report
fi
# A run without a display must end: a program that does not close is stopped.
if [ "$headless" = 1 ] && running; then
  wait_for 30 false
  if running; then
    echo "The program did not close; stopping it."
    kill "$pid"
  fi
fi
wait "$pid"
rc=$?
echo "Velmora Lumetra exit code: $rc"
echo "Run folder (photo copy, settings, logs): $run_dir"
if [ "$rc" = 0 ] && [ "$headless" = 1 ] && [ "$played" = 0 ]; then
  exit 1
fi
exit "$rc"
