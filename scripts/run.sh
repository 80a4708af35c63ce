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
# tour is off for the run) are kept in it. Without a display the script starts
# its own Xvfb, chooses "Standard" in "Auto Lumetra" (screenshot-standard.png)
# and clicks "Apply" after VL_RUN_SECONDS (default 10) seconds; with one, the
# user closes it. The
# program's exit code is printed at the end.
#
# For tests of this script on a tree that is already built: VL_RUN_BUILD=0
# skips the installation and the build, VL_RUN_STANDARD=0 closes the program
# after the first screenshot instead of playing the user.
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
# product tour stays off so that the screenshots show the photo.
printf '[appMain]\nfileLoggingEnabled=true\nshowProductTourOnStartup=false\nvmMain_width=1280\nvmMain_height=760\n' \
  >"$run_dir/config/Velmora Labs/Velmora Lumetra.conf"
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

# Waits up to $1 seconds for the command in the remaining arguments; false
# when the program ended first or time ran out.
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
window_up() { [ -n "$("$xwin" list "$pid")" ]; }
network_done() { grep -rqs "Total NN process time" "$logs"; }

# Without a display the script plays the user once: it shows the adjustment
# panel, chooses "Auto Lumetra" > "Standard" and,
# once the network has run and the preview settled, keeps a second screenshot;
# later "Apply" writes the result over the photo's copy and ends the program.
window=""
choose_standard() {
  window=$("$xwin" list "$pid" | head -n 1 | cut -d' ' -f1)
  click() { xdotool mousemove --sync --window "$window" "$1" "$2" click 1 >/dev/null 2>&1; sleep 1; }
  click 1225 48    # "Controls"
  local tries=0
  until [ $tries -ge 3 ] || network_done; do
    click 1111 357 # "Standard" (again when a click came before the panel could take it)
    wait_for 40 network_done
    tries=$((tries + 1))
  done
  if network_done; then
    sleep 4  # the refined preview reaches the view
    "$xwin" shot "$run_dir/screenshot-standard.png" &&
      echo "Screenshot after choosing \"Standard\": $run_dir/screenshot-standard.png"
  else
    echo "The network did not run after choosing \"Standard\" (see the logs)."
    return 1
  fi
}
server_ready() { grep -rqs "processing server ready" "$logs"; }
# The workspace names the window after the file once it has opened it.
photo_open() { "$xwin" list "$pid" | grep -qF "$(basename "$copy")"; }
# The picture has settled when two screenshots a second apart are the same.
settled() {
  "$xwin" shot "$run_dir/.shot-a.png" && sleep 1 && "$xwin" shot "$run_dir/.shot-b.png" \
    && cmp -s "$run_dir/.shot-a.png" "$run_dir/.shot-b.png"
}

if wait_for 120 window_up; then
  echo "Window up."
  if wait_for 120 server_ready; then
    echo "Processing server ready."
    if wait_for 120 photo_open && wait_for 60 settled; then
      echo "Photo shown."
    else
      echo "The photo did not show and settle (see the logs)."
    fi
  else
    echo "The processing server did not report ready (see the logs)."
  fi
  rm -f "$run_dir/.shot-a.png" "$run_dir/.shot-b.png"
  "$xwin" shot "$run_dir/screenshot.png" && echo "Screenshot: $run_dir/screenshot.png"
  if [ "$headless" = 1 ]; then
    if [ "${VL_RUN_STANDARD:-1}" != 0 ] && choose_standard; then
      sleep "${VL_RUN_SECONDS:-10}"
      # "Apply" writes the result over the photo's copy and ends the program.
      xdotool mousemove --sync --window "$window" 1192 732 click 1 >/dev/null 2>&1
      wait_for 120 false || true
    fi
    kill -0 "$pid" 2>/dev/null && "$xwin" close "$pid"
  fi
else
  echo "No window appeared."
  [ "$headless" = 1 ] && vl_xvfb_report
fi
wait "$pid"
rc=$?
echo "Velmora Lumetra exit code: $rc"
echo "Run folder (photo copy, settings, logs): $run_dir"
exit 0
