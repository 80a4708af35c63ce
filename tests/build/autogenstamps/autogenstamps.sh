#!/usr/bin/env bash
# $1: the build's VlAutogenStamps.cmake. Builds a small Qt library, adds a
# header with Q_OBJECT the way a merge or a new file does, builds again.
set -euo pipefail
rules=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/src bin=$work/build
mkdir -p "$src"
cp "$rules" "$src/"
cat >"$src/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(stamps CXX)
set(CMAKE_AUTOMOC ON)
find_package(Qt5 COMPONENTS Core REQUIRED)
file(GLOB SRCS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
add_library(stamps SHARED ${SRCS})
target_link_libraries(stamps Qt5::Core)
include(VlAutogenStamps.cmake)
vl_refresh_autogen_stamps()
CM
object() {
  printf '#pragma once\n#include <QtCore/QObject>\nclass %s : public QObject\n{\n    Q_OBJECT\npublic:\n    %s();\n};\n' "$1" "$1" >"$src/$2.h"
  printf '#include "%s.h"\n%s::%s() {}\n' "$2" "$1" "$1" >"$src/$2.cpp"
}
has_moc() { nm -C "$bin/libstamps.so" | grep -q "$1::staticMetaObject"; }

object First first
cmake -S "$src" -B "$bin" -G Ninja >/dev/null
cmake --build "$bin" >/dev/null
has_moc First || { echo "FAIL: the first class has no moc code"; exit 1; }

# A configure with nothing new leaves every automoc step alone.
cmake -S "$src" -B "$bin" >/dev/null
if cmake --build "$bin" -- -n | grep -q "Automatic MOC"; then
  echo "FAIL: a configure without changes reruns automoc"; exit 1
fi

# A new header picked up by the glob when the build runs again.
object Second second
cmake --build "$bin" >/dev/null
has_moc Second || { echo "FAIL: a header added after the first build has no moc code"; exit 1; }
echo "automoc stamps follow the source lists"
