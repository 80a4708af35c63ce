#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need. Safe to run again.
set -euo pipefail
PKGS=(build-essential cmake ninja-build ccache pkg-config
  qtbase5-dev qtdeclarative5-dev qtquickcontrols2-5-dev qml-module-qtquick2 qml-module-qtquick-controls2
  qml-module-qtquick-controls qml-module-qtquick-dialogs qml-module-qtquick-layouts qml-module-qtquick-window2
  qml-module-qt-labs-settings qml-module-qtqml-models2 qml-module-qtgraphicaleffects qml-module-qtquick-localstorage
  qml-module-qttest libqt5opengl5-dev libqt5svg5-dev
  libopencv-dev libopencv-contrib-dev libopenimageio-dev openimageio-tools liblcms2-dev liblcms2-utils
  liblensfun-dev liblensfun-data-v1 libexiv2-dev libjpeg-dev libjpeg-turbo-progs libpng-dev libtiff-dev libtiff-tools libopenjp2-7-dev libopenjp2-tools
  zlib1g-dev libminizip-dev libglew-dev libboost-dev libprotobuf-dev protobuf-compiler
  xvfb xauth libgl1-mesa-dri mesa-utils libegl1 libegl-dev libx11-dev libraw-dev libraw-bin libgtest-dev libgmock-dev libbenchmark-dev
  libexpat1-dev libimage-exiftool-perl unzip zip fonts-dejavu-core
  binutils-mingw-w64-x86-64 python3-numpy python3-tifffile
  clang libclang-rt-14-dev libspdlog-dev
  xdotool lld attr acl gdb locales dosfstools fusefat)
# Peers that only benchmarks run (scripts/bench.sh passes --bench).
BENCH_PKGS=(darktable libzip-dev)
if [ "${1:-}" = "--bench" ]; then PKGS+=("${BENCH_PKGS[@]}"); fi
# One query for all of them, and no process per package: a process each
# costs seconds on a loaded machine, on every run of the scripts.
declare -A installed=()
while read -r name; do
  installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PKGS[@]}" 2>/dev/null | sed -n 's/ install ok installed$//p' || true)
missing=()
for p in "${PKGS[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# Tests run under a German locale as well (a decimal comma), a Persian one
# (digits and a decimal separator of its own) and a Swedish one (a minus sign
# of its own).
for loc in de_DE fa_IR sv_SE; do
  if ! locale -a 2>/dev/null | grep -qix "$loc\.utf-\?8"; then
    SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO sed -i "s/^# *\($loc\.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -qx "$loc.UTF-8 UTF-8" /etc/locale.gen || echo "$loc.UTF-8 UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen >/dev/null
  fi
done
