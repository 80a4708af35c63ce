# One precompiled header for Qt and OpenCV, compiled once for the library and
# once for all tests (vl_pch_tests), which every test program reuses.
set(VL_PCH_HEADER ${CMAKE_SOURCE_DIR}/cmake/pch/vl_pch.h)

# vl_add_gtest(NAME name LABEL cpu|gl|qml SOURCES ... [LIBS ...] [TIMEOUT s])
# One GoogleTest program, registered with CTest as one test, labelled so that
# cpu, gl and qml groups can be run apart; ctest -j runs programs side by side.
function(vl_add_gtest)
  cmake_parse_arguments(A "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  if(A_LABEL STREQUAL "cpu")
    target_link_libraries(${A_NAME} PRIVATE vltest_cpu_main)
  else()
    target_link_libraries(${A_NAME} PRIVATE vltest_gui_main)
  endif()
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS})
  target_precompile_headers(${A_NAME} REUSE_FROM vl_pch_tests)
  add_test(NAME ${A_NAME} COMMAND ${A_NAME} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(${A_NAME} PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT}
      ENVIRONMENT "VL_SOURCE_DIR=${CMAKE_SOURCE_DIR};VL_PHOTOS_DIR=${CMAKE_SOURCE_DIR}/../shared/photos")
endfunction()

# vl_add_bench(NAME name SOURCES ... [LIBS ...]): built by default, run only on request.
function(vl_add_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  target_link_libraries(${A_NAME} PRIVATE benchmark::benchmark vlbench_support ${A_LIBS})
  target_precompile_headers(${A_NAME} REUSE_FROM vl_pch_bench)
endfunction()

# vl_make_qrc(out.qrc prefix basedir files...): a Qt resource file listing the
# files under prefix, named by their path relative to basedir.
function(vl_make_qrc out prefix basedir)
  set(body "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"${prefix}\">\n")
  foreach(f ${ARGN})
    file(RELATIVE_PATH rel ${basedir} ${f})
    string(APPEND body "  <file alias=\"${rel}\">${f}</file>\n")
  endforeach()
  string(APPEND body "</qresource>\n</RCC>\n")
  if(EXISTS ${out})
    file(READ ${out} old)
  endif()
  if(NOT "${old}" STREQUAL "${body}")
    file(WRITE ${out} "${body}")
  endif()
endfunction()
