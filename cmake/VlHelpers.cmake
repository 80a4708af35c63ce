# One precompiled header for Qt and OpenCV, compiled once for the library and
# once for all tests (vl_pch_tests), which every test program reuses.
set(VL_PCH_HEADER ${CMAKE_SOURCE_DIR}/cmake/pch/vl_pch.h)

# vl_moc_without_pch(target): most test programs have nothing for moc, and
# their moc collection is an empty file; with the precompiled header forced in,
# each of those still costs seconds to compile.
function(vl_moc_without_pch target)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
    TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# vl_add_test(NAME name LABEL cpu|gl|qml TIMEOUT s COMMAND program [args...] [ENVIRONMENT var=value...])
# Registers one run of a test program with CTest from the source root, with the
# folders tests find their inputs in. A gl or qml program runs under its own X
# server (testsupport/own_xserver.sh), so programs running side by side cannot
# take each other's input focus or pointer.
set(VL_X_LAUNCHER ${CMAKE_SOURCE_DIR}/testsupport/own_xserver.sh)
function(vl_add_test)
  cmake_parse_arguments(A "" "NAME;LABEL;TIMEOUT" "COMMAND;ENVIRONMENT" ${ARGN})
  list(POP_FRONT A_COMMAND program)
  set(command $<TARGET_FILE:${program}> ${A_COMMAND})
  if(A_LABEL STREQUAL "gl" OR A_LABEL STREQUAL "qml")
    list(PREPEND command bash ${VL_X_LAUNCHER})
  endif()
  add_test(NAME ${A_NAME} COMMAND ${command} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set(environment VL_SOURCE_DIR=${CMAKE_SOURCE_DIR} VL_PHOTOS_DIR=${CMAKE_SOURCE_DIR}/../shared/photos ${A_ENVIRONMENT})
  # Under a sanitizer the same program runs two to three times slower.
  set(timeout ${A_TIMEOUT})
  if(VL_SANITIZE)
    math(EXPR timeout "${A_TIMEOUT} * 3")
  endif()
  if(A_LABEL STREQUAL "gl" OR A_LABEL STREQUAL "qml")
    # The launcher reports where a program that may be stuck is, a little
    # before CTest ends it.
    math(EXPR report_after "${timeout} - ${timeout} / 20 - 10")
    list(APPEND environment VL_HANG_REPORT_AFTER=${report_after})
  endif()
  set_tests_properties(${A_NAME} PROPERTIES LABELS ${A_LABEL} TIMEOUT ${timeout} ENVIRONMENT "${environment}")
endfunction()

# vl_add_gtest(NAME name LABEL cpu|gl|qml SOURCES ... [LIBS ...] [SUPPORT area...] [TIMEOUT s] [WIDGETS])
# One GoogleTest program, registered with CTest as one test, labelled so that
# cpu, gl and qml groups can be run apart; ctest -j runs programs side by side.
# WIDGETS gives it a widgets application (menus, dialogs) instead of a GUI one.
# SUPPORT links areas of the test-support library (testsupport/<area>/, target
# vltest_<area>); one that needs a GUI (VL_NEEDS_GUI) is refused to a cpu program,
# which stays free of OpenGL and QML.
function(vl_add_gtest)
  cmake_parse_arguments(A "WIDGETS" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;SUPPORT" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  # The label brings the support's base areas: a cpu program the core alone, a gl
  # program the GL context and fixtures too, a qml program the QML support as well.
  if(A_WIDGETS)
    target_link_libraries(${A_NAME} PRIVATE vltest_widgets_main)
  elseif(A_LABEL STREQUAL "cpu")
    target_link_libraries(${A_NAME} PRIVATE vltest_cpu_main)
  else()
    target_link_libraries(${A_NAME} PRIVATE vltest_gui_main)
  endif()
  if(A_LABEL STREQUAL "qml")
    target_link_libraries(${A_NAME} PRIVATE vltest_qml)
  endif()
  foreach(area ${A_SUPPORT})
    get_target_property(gui vltest_${area} VL_NEEDS_GUI)
    if(gui AND A_LABEL STREQUAL "cpu")
      message(FATAL_ERROR "${A_NAME}: the test support ${area} needs a gl or qml program")
    endif()
    target_link_libraries(${A_NAME} PRIVATE vltest_${area})
  endforeach()
  target_link_libraries(${A_NAME} PRIVATE ${A_LIBS})
  target_precompile_headers(${A_NAME} REUSE_FROM vl_pch_tests)
  vl_moc_without_pch(${A_NAME})
  vl_add_test(NAME ${A_NAME} LABEL ${A_LABEL} TIMEOUT ${A_TIMEOUT} COMMAND ${A_NAME})
endfunction()

# vl_add_bench(NAME name SOURCES ... [LIBS ...] [SUPPORT area...]): built by default, run only on
# request; SUPPORT links areas of the test-support library as vl_add_gtest's does.
# vl_add_narrower_paths(PROGRAM test NAME name FILTER gtest-filter [LABEL label] [LEVELS avx2 plain])
# Runs the filtered tests of a test program (label cpu unless given) again
# with the processor's widest vector paths switched off (OpenCV's detection,
# OPENCV_CPU_DISABLE): <PROGRAM>_<NAME>_avx2 without AVX-512,
# <PROGRAM>_<NAME>_plain without AVX as well, so the paths other processors
# take are checked on this one too. An empty NAME gives <PROGRAM>_avx2 and
# <PROGRAM>_plain. LEVELS picks the runs (both by default): a kernel without
# an AVX-512 form needs only the plain one.
function(vl_add_narrower_paths)
  cmake_parse_arguments(A "" "PROGRAM;NAME;FILTER;LABEL" "LEVELS" ${ARGN})
  if(NOT A_LABEL)
    set(A_LABEL cpu)
  endif()
  if(NOT A_LEVELS)
    set(A_LEVELS avx2 plain)
  endif()
  set(prefix ${A_PROGRAM})
  if(A_NAME)
    set(prefix ${A_PROGRAM}_${A_NAME})
  endif()
  foreach(variant "avx2:AVX512-SKX" "plain:AVX512-SKX,AVX2,FMA3,AVX")
    string(REPLACE ":" ";" parts ${variant})
    list(GET parts 0 level)
    list(GET parts 1 disabled)
    if(NOT level IN_LIST A_LEVELS)
      continue()
    endif()
    set(test ${prefix}_${level})
    vl_add_test(NAME ${test} LABEL ${A_LABEL} TIMEOUT 600 COMMAND ${A_PROGRAM} --gtest_filter=${A_FILTER}
        ENVIRONMENT OPENCV_CPU_DISABLE=${disabled})
  endforeach()
endfunction()

# vl_add_gpu_road(PROGRAM test [FILTER gtest-filter])
# Runs a test program again with the heavy stages' GPU road forced
# (VL_PROCESSING_ENGINE=gpu) as <PROGRAM>_gpuroad: on a software rasteriser the
# CPU road is the default, and both roads stay tested.
function(vl_add_gpu_road)
  cmake_parse_arguments(A "" "PROGRAM;FILTER" "" ${ARGN})
  get_test_property(${A_PROGRAM} LABELS labels)
  get_test_property(${A_PROGRAM} TIMEOUT timeout)
  set(filter "")
  if(A_FILTER)
    set(filter --gtest_filter=${A_FILTER})
  endif()
  vl_add_test(NAME ${A_PROGRAM}_gpuroad LABEL ${labels} TIMEOUT ${timeout} COMMAND ${A_PROGRAM} ${filter}
    ENVIRONMENT VL_PROCESSING_ENGINE=gpu)
endfunction()

function(vl_add_bench)
  cmake_parse_arguments(A "" "NAME" "SOURCES;LIBS;SUPPORT" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${A_NAME} ${A_SOURCES})
  list(TRANSFORM A_SUPPORT PREPEND vltest_)
  target_link_libraries(${A_NAME} PRIVATE benchmark::benchmark vlbench_support ${A_SUPPORT} ${A_LIBS})
  target_precompile_headers(${A_NAME} REUSE_FROM vl_pch_bench)
  vl_moc_without_pch(${A_NAME})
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

# vl_add_generated_resources(TARGET target NAME name PREFIX prefix DIR dir FILES ...)
# Files made at build time under dir, carried as resources under prefix in
# target. rcc is run directly (not through AUTORCC) so that it waits for the
# files instead of listing them at configure time, when they do not exist yet.
# Its output is compiled alone in a unity build: every rcc output defines the
# same file-scope tables.
function(vl_add_generated_resources)
  cmake_parse_arguments(A "" "TARGET;NAME;PREFIX;DIR" "FILES" ${ARGN})
  set(qrc ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.qrc)
  vl_make_qrc(${qrc} ${A_PREFIX} ${A_DIR} ${A_FILES})
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/qrc_${A_NAME}.cpp)
  add_custom_command(OUTPUT ${cpp}
    COMMAND Qt5::rcc --name ${A_NAME} --output ${cpp} ${qrc}
    DEPENDS ${qrc} ${A_FILES}
    COMMENT "Compiling the resources ${A_NAME}")
  set_source_files_properties(${cpp} PROPERTIES GENERATED ON SKIP_AUTOGEN ON SKIP_PRECOMPILE_HEADERS ON
    SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${A_TARGET} PRIVATE ${cpp})
endfunction()

# vl_add_qml_plugin(NAME name SOURCES ... [RESOURCE_DIR dir])
# A QML extension plug-in as the engine finds it next to the program:
# bin/<name>/ holds the library and a generated qmldir that names it and maps
# every top-level .qml file of the resource tree to a type of module <name> 1.0.
# Everything below RESOURCE_DIR is carried under :/<name>/ (resource
# <name>_resources). Only Qt's two plug-in entry points are exported.
function(vl_add_qml_plugin)
  cmake_parse_arguments(A "" "NAME;RESOURCE_DIR" "SOURCES" ${ARGN})
  set(files "")
  if(A_RESOURCE_DIR)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${A_RESOURCE_DIR}/*)
  endif()
  set(qrc ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}_resources.qrc)
  vl_make_qrc(${qrc} /${A_NAME} "${A_RESOURCE_DIR}" ${files})
  add_library(${A_NAME} MODULE ${A_SOURCES} ${qrc})
  set(dir ${CMAKE_BINARY_DIR}/bin/${A_NAME})
  set_target_properties(${A_NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${dir}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # Template code of the standard library keeps default visibility; the
  # version script hides it too.
  target_link_options(${A_NAME} PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/qmlplugin.map)
  set_property(TARGET ${A_NAME} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/qmlplugin.map)
  set(qmldir "module ${A_NAME}\nplugin ${A_NAME}\n")
  foreach(f ${files})
    get_filename_component(parent ${f} DIRECTORY)
    if(f MATCHES "\\.qml$" AND parent STREQUAL A_RESOURCE_DIR)
      get_filename_component(type ${f} NAME_WE)
      string(APPEND qmldir "${type} 1.0 qrc:/${A_NAME}/${type}.qml\n")
    endif()
  endforeach()
  if(EXISTS ${dir}/qmldir)
    file(READ ${dir}/qmldir old)
  endif()
  if(NOT "${old}" STREQUAL "${qmldir}")
    file(WRITE ${dir}/qmldir "${qmldir}")
  endif()
endfunction()

# vl_add_quicktest(NAME name QML_DIR dir [DEPENDS targets...] [TIMEOUT s])
# One QtQuickTest program running the tst_*.qml files of QML_DIR, labelled qml,
# under an X server of its own; DEPENDS names the QML plug-ins it imports.
function(vl_add_quicktest)
  cmake_parse_arguments(A "" "NAME;QML_DIR;TIMEOUT" "DEPENDS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_executable(${A_NAME} ${CMAKE_SOURCE_DIR}/testsupport/qml/quick_main.cpp)
  target_compile_definitions(${A_NAME} PRIVATE QUICK_TEST_SOURCE_DIR="${A_QML_DIR}" VL_QUICK_TEST_NAME="${A_NAME}")
  target_link_libraries(${A_NAME} PRIVATE vltest_qml)
  target_precompile_headers(${A_NAME} REUSE_FROM vl_pch_tests)
  vl_moc_without_pch(${A_NAME})
  if(A_DEPENDS)
    add_dependencies(${A_NAME} ${A_DEPENDS})
  endif()
  vl_add_test(NAME ${A_NAME} LABEL qml TIMEOUT ${A_TIMEOUT} COMMAND ${A_NAME})
endfunction()

# vl_unloadable(target): a library that must leave the process when it is
# unloaded (a plug-in, or a library that only a plug-in loads). GCC marks static
# locals of inline functions as unique symbols, which keep a library loaded
# after dlclose; its resource tree must go when the library goes.
function(vl_unloadable target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
endfunction()

# vl_forms_source(file ...): sources that hold a kernel's AVX2 form beside its
# baseline one (functions marked __attribute__((target("avx2"))), chosen by a
# kernel table at run time). Built, as vl_avx2_source() files are, without
# multiply-add contraction, so that both forms give the same bits; outside the
# precompiled header and the unity batches, which are built with the others'
# options.
function(vl_forms_source)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON
    COMPILE_OPTIONS "-ffp-contract=off")
endfunction()

# vl_avx2_source(file ...): sources built for processors with AVX2, whose code
# runs only behind a run-time check (CpuVector::widest()). OpenCV's universal
# intrinsics get their 256-bit types there, in a namespace of their own
# (CV_CPU_DISPATCH_MODE), outside the precompiled header and unity batches,
# which are built for the baseline. No multiply-add contraction, so their
# float results are bit for bit those of the baseline build.
# tests/build/avx2objects checks their objects: a library that gets one joins
# its list.
function(vl_avx2_source)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON
    COMPILE_OPTIONS "-O3;-mavx2;-ffp-contract=off"
    COMPILE_DEFINITIONS "CV_CPU_DISPATCH_MODE=AVX2;CV_AVX2=1;CV_AVX=1;CV_SSE4_1=1;CV_SSE4_2=1;CV_SSSE3=1;CV_SSE3=1")
endfunction()

# vl_avx512_source(file ...): the same for processors with AVX-512 (Skylake's
# server set, OpenCV's AVX512_SKX), whose code runs only where
# CpuVector::widest() is sixteen lanes: OpenCV's 512-bit types, no
# multiply-add contraction (no FMA from the compiler, and OpenCV's FMA3 forms
# stay off), so the results are bit for bit the baseline build's. Checked by
# tests/build/avx2objects as the AVX2 objects are.
function(vl_avx512_source)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON
    COMPILE_OPTIONS "-O3;-mavx512f;-mavx512cd;-mavx512bw;-mavx512dq;-mavx512vl;-ffp-contract=off"
    COMPILE_DEFINITIONS "CV_CPU_DISPATCH_MODE=AVX512_SKX;CV_AVX512_SKX=1;CV_AVX_512F=1;CV_AVX_512CD=1;CV_AVX_512BW=1;CV_AVX_512DQ=1;CV_AVX_512VL=1;CV_AVX2=1;CV_AVX=1;CV_SSE4_1=1;CV_SSE4_2=1;CV_SSSE3=1;CV_SSE3=1")
endfunction()
