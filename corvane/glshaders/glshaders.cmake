# Shader passes are grouped in sub-folders (colorspace/, lut/, ...) and named by
# their path below :/corvane/glshaders/, so the resource list takes every level.
file(GLOB_RECURSE CORVANE_SHADERS_ALL CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/glshaders/*.frag ${CMAKE_CURRENT_SOURCE_DIR}/glshaders/*.vert
  ${CMAKE_CURRENT_SOURCE_DIR}/glshaders/*.glsl ${CMAKE_CURRENT_SOURCE_DIR}/glshaders/*.geom)
list(SORT CORVANE_SHADERS_ALL)
vl_make_qrc(${CMAKE_CURRENT_BINARY_DIR}/corvane_shaders.qrc /corvane/glshaders
  ${CMAKE_CURRENT_SOURCE_DIR}/glshaders ${CORVANE_SHADERS_ALL})
