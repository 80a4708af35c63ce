# vl_bench_package(TARGET target MODULE pkg-config-module DEFINE macro)
# Links a benchmark-only package (scripts/deps.sh --bench installs them) found
# through pkg-config and defines macro when it is there. The tree is usually
# configured before that installation (by the test command), and a build does
# not configure again by itself when a package appears: while the module is
# missing, pkg-config's folders are inputs of the configure step, so the next
# build after an installation configures again and picks the package up.
function(vl_bench_package)
  cmake_parse_arguments(A "" "TARGET;MODULE;DEFINE" "" ${ARGN})
  find_package(PkgConfig QUIET)
  if(NOT PKG_CONFIG_FOUND)
    return()
  endif()
  string(MAKE_C_IDENTIFIER "VL_BENCH_${A_MODULE}" prefix)
  pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${A_MODULE})
  if(${prefix}_FOUND)
    target_link_libraries(${A_TARGET} PRIVATE PkgConfig::${prefix})
    target_compile_definitions(${A_TARGET} PRIVATE ${A_DEFINE})
    return()
  endif()
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --variable pc_path pkg-config
    OUTPUT_VARIABLE default_path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE ":" ";" folders "$ENV{PKG_CONFIG_PATH};${default_path}")
  foreach(folder ${folders})
    # A folder that does not exist cannot be an input: Ninja would refuse to build.
    if(IS_DIRECTORY "${folder}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${folder}")
    endif()
  endforeach()
endfunction()
