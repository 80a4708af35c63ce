# The network engine's packed-weight convolution programs: one source
# (convpacked.glsl) and a file per kernel size and term set, written with its
# defines into the build tree and carried as resources under
# :/implibs/seldrin/shaders/ beside the tree's own shaders.
set(SELDRIN_CONV_SOURCE ${CMAKE_CURRENT_LIST_DIR}/convpacked.glsl)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${SELDRIN_CONV_SOURCE})
file(READ ${SELDRIN_CONV_SOURCE} SELDRIN_CONV_BODY)
set(SELDRIN_CONV_DIR ${CMAKE_CURRENT_BINARY_DIR}/nnshaders)
set(SELDRIN_CONV_SHADERS)
# name KSIDE PER_TAP PARAMS EXT
foreach(variant
    "conv2DExt 3 0 0 0" "conv2DExt_5x5 5 0 0 0" "conv2DExt_9x9 9 0 0 0" "conv2DExt_3channels 3 3 0 0"
    "conv2DExt_p 3 0 1 0" "conv2DExt_2p 3 0 2 0" "conv2DExt_tamsive 0 0 0 1")
  string(REPLACE " " ";" v "${variant}")
  list(GET v 0 name)
  list(GET v 1 kside)
  list(GET v 2 pertap)
  list(GET v 3 params)
  list(GET v 4 ext)
  set(text "#version 330 core\n#define KSIDE ${kside}\n#define PER_TAP ${pertap}\n#define PARAMS ${params}\n#define EXT ${ext}\n${SELDRIN_CONV_BODY}")
  set(out ${SELDRIN_CONV_DIR}/shaders/${name}.frag)
  if(EXISTS ${out})
    file(READ ${out} old)
  endif()
  if(NOT "${old}" STREQUAL "${text}")
    file(WRITE ${out} "${text}")
  endif()
  unset(old)
  list(APPEND SELDRIN_CONV_SHADERS ${out})
endforeach()
vl_make_qrc(${CMAKE_CURRENT_BINARY_DIR}/seldrin_convshaders.qrc /implibs/seldrin ${SELDRIN_CONV_DIR} ${SELDRIN_CONV_SHADERS})
target_sources(seldrin PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/seldrin_convshaders.qrc)
