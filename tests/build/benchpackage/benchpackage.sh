#!/usr/bin/env bash
# $1: the build's VlBenchPackages.cmake. Configures and builds a program that
# says whether its package was found, installs the package (a pkg-config file
# and a header in a folder of the test's own), builds again.
set -euo pipefail
rules=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/src bin=$work/build
mkdir -p "$src" "$work/pkgconfig" "$work/include"
export PKG_CONFIG_PATH=$work/pkgconfig
cp "$rules" "$src/"
cat >"$src/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(benchpackage C)
include(VlBenchPackages.cmake)
add_executable(probe probe.c)
vl_bench_package(TARGET probe MODULE vlprobe DEFINE HAVE_VLPROBE)
CM
cat >"$src/probe.c" <<'C'
#include <stdio.h>
#ifdef HAVE_VLPROBE
#include <vlprobe.h>
int main(void) { puts(VLPROBE_TEXT); return 0; }
#else
int main(void) { puts("missing"); return 0; }
#endif
C
cmake -S "$src" -B "$bin" -G Ninja >/dev/null
cmake --build "$bin" >/dev/null
[ "$("$bin/probe")" = missing ] || { echo "FAIL: the package was found before it was installed"; exit 1; }

# The installation, as a package manager makes it.
printf '#define VLPROBE_TEXT "found"\n' >"$work/include/vlprobe.h"
printf 'Name: vlprobe\nDescription: test package\nVersion: 1.0\nCflags: -I%s\nLibs:\n' "$work/include" \
  >"$work/pkgconfig/vlprobe.pc"
cmake --build "$bin" >/dev/null
result=$("$bin/probe")
[ "$result" = found ] || { echo "FAIL: after the installation the build still says '$result'"; exit 1; }
echo "a package installed after the first build is picked up by the next build"
