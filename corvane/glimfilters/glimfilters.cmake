# The filter library's shaders live in sub-folders of glshaders/ (pyramid/, lpfhpf/,
# guidedfilter/, bilateral/), which the top-level shader glob does not reach; they
# are carried under the same resource prefix, by their path below glshaders/.
set(_vl_filter_shader_dirs pyramid lpfhpf guidedfilter bilateral)
set(_vl_filter_shaders)
foreach(_d ${_vl_filter_shader_dirs})
  file(GLOB _f CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/glshaders/${_d}/*.frag ${CMAKE_CURRENT_SOURCE_DIR}/glshaders/${_d}/*.vert)
  list(APPEND _vl_filter_shaders ${_f})
endforeach()
vl_make_qrc(${CMAKE_CURRENT_BINARY_DIR}/corvane_filter_shaders.qrc /corvane/glshaders
  ${CMAKE_CURRENT_SOURCE_DIR}/glshaders ${_vl_filter_shaders})
target_sources(corvane PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/corvane_filter_shaders.qrc)
