#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program's main job.
# Until the application shell exists that is the OpenGL probe tool; its exit code is printed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bash "$VL_ROOT/scripts/deps.sh"
vl_build
if [ -z "${DISPLAY:-}" ]; then
  vl_gl_env
  vl_start_xvfb
  # Nobody can answer a dialog on our own X server.
  export PRAVIK_NO_DIALOG=1
fi
set +e
"$VL_BUILD/bin/Pravik" "$@"
rc=$?
echo "Pravik exit code: $rc"
exit 0
