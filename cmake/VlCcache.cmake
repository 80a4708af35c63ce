# ccache when present. Precompiled headers need the sloppiness below, or ccache
# refuses to cache any unit that uses them.
find_program(VL_CCACHE ccache)
if(VL_CCACHE)
  # Paths are made relative to the checkout so another clone (CI's) hits the
  # cache; a project inside the checkout (the fuzzers) names its root.
  if(NOT VL_CCACHE_BASEDIR)
    set(VL_CCACHE_BASEDIR ${CMAKE_SOURCE_DIR})
  endif()
  set(_env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime,locale
           CCACHE_BASEDIR=${VL_CCACHE_BASEDIR} CCACHE_NOHASHDIR=1)
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${_env} ${VL_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${_env} ${VL_CCACHE})
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
endif()
