# Build time. CI builds the whole tree twice from nothing (plain and under the
# sanitizers) on two cores, so what each build costs decides whether CI fits.

# VL_UNITY_BUILD: the sources of a target are compiled in batches of a few files
# each, so the headers they share are parsed, and their inline code optimised,
# once per batch instead of once per file. It pays for a build made once from
# nothing (CI); a working tree with a compiler cache rebuilds a whole batch for
# one edited file, hence off by default. Files of one target therefore must not
# define the same name at file scope (static functions, anonymous namespaces):
# name them after their file, or give the file SKIP_UNITY_BUILD_INCLUSION.
option(VL_UNITY_BUILD "Compile each target's sources in batches (builds made once, such as CI's)" OFF)
if(VL_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
  # GCC warns when a type of an included file derives from or holds a type of
  # an anonymous namespace, as a header's type would be defined again in every
  # file that includes it; it spares the file being compiled. In a batch every
  # source file is an included file, included once, so each test fixture in an
  # anonymous namespace (and the test classes derived from it) would warn in a
  # batched build only, for a risk it does not have.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endif()

# The test programs are optimised less than the libraries they test: their own
# code is mostly set-up and comparison, and compiling it costs far more than
# running it; the code under test keeps the libraries' -O2. Applied to the
# folders below tests/ and to the test mains (the shared precompiled header of
# the tests is built the same way, as GCC requires). That header holds
# GoogleTest's, so every program that reuses it carries GoogleTest's
# definitions too, also a QtQuickTest program that does not link it: GCC
# refuses a precompiled header built with a definition the user lacks.
set(VL_TEST_COMPILE_OPTIONS -O1 $<TARGET_PROPERTY:GTest::gtest,INTERFACE_COMPILE_OPTIONS>)

# A faster linker where the toolchain has one: lld links the ~180 programs and
# libraries in a fraction of GNU ld's time.
option(VL_FAST_LINKER "Link with lld when it is installed" ON)
if(VL_FAST_LINKER)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=lld)
  check_cxx_source_compiles("int main() { return 0; }" VL_HAVE_LLD)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(VL_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
