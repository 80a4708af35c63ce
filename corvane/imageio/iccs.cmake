# ICC profiles carried as resources under :/corvane/imageio/iccs/. They are not
# kept in the tree: a small host tool builds them with Little CMS from each
# space's published primaries, white point and tone curve at build time.
add_executable(vl_iccgen ${CMAKE_CURRENT_LIST_DIR}/tools/iccgen.cpp)
target_link_libraries(vl_iccgen PRIVATE PkgConfig::LCMS2)
set_target_properties(vl_iccgen PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tools)

set(VL_ICC_DIR ${CMAKE_CURRENT_BINARY_DIR}/iccs)
set(VL_ICC_NAMES ProPhoto.icc Adobe98.icc AppleRGB.icc WideGamut.icc D50_XYZ.icc
  sRGB_IEC61966-2-1_black_scaled.icc)
set(VL_ICC_FILES)
foreach(n ${VL_ICC_NAMES})
  list(APPEND VL_ICC_FILES ${VL_ICC_DIR}/${n})
endforeach()
add_custom_command(OUTPUT ${VL_ICC_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VL_ICC_DIR}
  COMMAND vl_iccgen ${VL_ICC_DIR}
  DEPENDS vl_iccgen
  COMMENT "Generating ICC profiles")

vl_add_generated_resources(TARGET corvane NAME corvane_iccs PREFIX /corvane/imageio/iccs
  DIR ${VL_ICC_DIR} FILES ${VL_ICC_FILES})
