# Layer blend shaders: the 28 per-mode programs and the mask blend program are
# generated from one set of formulas, so every mode computes exactly the same
# blend wherever it is used. They join the resources under :/corvane/glshaders/.
set(VL_BLEND_SRC ${CMAKE_CURRENT_SOURCE_DIR}/glshaders/psblendings)
set(VL_BLEND_OUT ${CMAKE_CURRENT_BINARY_DIR}/generated_glshaders)
set(VL_BLEND_NAMES normal dissolve darken multiply color_burn linear_burn darker_color lighten screen
    color_dodge linear_dodge lighter_color overlay soft_light hard_light vivid_light linear_light pin_light
    hard_mix difference exclusion hue saturation color luminosity subtract division inversescreen)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${VL_BLEND_SRC}/blendformulas.glsl.in ${VL_BLEND_SRC}/psblending.frag.in ${VL_BLEND_SRC}/maskblending.frag.in)

file(READ ${VL_BLEND_SRC}/blendformulas.glsl.in BLEND_FORMULAS)
file(READ ${VL_BLEND_SRC}/psblending.frag.in VL_BLEND_TEMPLATE)
file(READ ${VL_BLEND_SRC}/maskblending.frag.in VL_MASKBLEND_TEMPLATE)

# file(CONFIGURE) rewrites a file only when its text changes, so shaders are
# not rebuilt on every configure.
set(VL_BLEND_FILES)
set(BLEND_MODE 0)
foreach(BLEND_NAME ${VL_BLEND_NAMES})
  set(out ${VL_BLEND_OUT}/psblendings/psblending_${BLEND_NAME}.frag)
  file(CONFIGURE OUTPUT ${out} CONTENT "${VL_BLEND_TEMPLATE}" @ONLY)
  list(APPEND VL_BLEND_FILES ${out})
  math(EXPR BLEND_MODE "${BLEND_MODE} + 1")
endforeach()
file(CONFIGURE OUTPUT ${VL_BLEND_OUT}/maskblending.frag CONTENT "${VL_MASKBLEND_TEMPLATE}" @ONLY)
list(APPEND VL_BLEND_FILES ${VL_BLEND_OUT}/maskblending.frag)

vl_make_qrc(${CMAKE_CURRENT_BINARY_DIR}/corvane_blendshaders.qrc /corvane/glshaders ${VL_BLEND_OUT} ${VL_BLEND_FILES})
target_sources(corvane PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/corvane_blendshaders.qrc)
