# ccache when present. Precompiled headers need the sloppiness below, or ccache
# refuses to cache any unit that uses them.
find_program(VL_CCACHE ccache)
if(VL_CCACHE)
  set(_env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime,locale)
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${_env} ${VL_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${_env} ${VL_CCACHE})
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
endif()
