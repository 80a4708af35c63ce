# The QML modules TBase, TStyle and TEImageIO that the interface imports: their
# C++ types are registered by Corvane::registerQmlTypes(); their scripts, QML
# files, fonts and icons are resources of the library under :/TBase/ and
# :/TStyle/ (resource names corvane_qmlmodules, corvane_tstyle_fonts,
# corvane_tstyle_icons).
set(VL_QMLMOD_DIR ${CMAKE_CURRENT_LIST_DIR})
vl_make_qrc(${CMAKE_CURRENT_BINARY_DIR}/corvane_qmlmodules.qrc / ${VL_QMLMOD_DIR}
  ${VL_QMLMOD_DIR}/TBase/Jsutils.js ${VL_QMLMOD_DIR}/TStyle/TStyleNova.js ${VL_QMLMOD_DIR}/TStyle/TFonts.qml)
target_sources(corvane PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/corvane_qmlmodules.qrc)

# The type faces: DejaVu Sans (fonts-dejavu-core) under the two names the
# font loaders open.
set(VL_FONT_SRC /usr/share/fonts/truetype/dejavu)
set(VL_FONT_DIR ${CMAKE_CURRENT_BINARY_DIR}/tstyle_fonts)
add_custom_command(OUTPUT ${VL_FONT_DIR}/regular.ttf ${VL_FONT_DIR}/semibold.ttf
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VL_FONT_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${VL_FONT_SRC}/DejaVuSans.ttf ${VL_FONT_DIR}/regular.ttf
  COMMAND ${CMAKE_COMMAND} -E copy ${VL_FONT_SRC}/DejaVuSans-Bold.ttf ${VL_FONT_DIR}/semibold.ttf
  DEPENDS ${VL_FONT_SRC}/DejaVuSans.ttf ${VL_FONT_SRC}/DejaVuSans-Bold.ttf
  COMMENT "Taking the interface's type faces")
vl_add_generated_resources(TARGET corvane NAME corvane_tstyle_fonts PREFIX /TStyle/fonts DIR ${VL_FONT_DIR}
  FILES ${VL_FONT_DIR}/regular.ttf ${VL_FONT_DIR}/semibold.ttf)

file(GLOB VL_TSTYLE_ICONS CONFIGURE_DEPENDS ${VL_QMLMOD_DIR}/TStyle/icons/*.svg)
vl_add_svg_icons(TARGET corvane NAME corvane_tstyle_icons PREFIX /TStyle/icons SVGS ${VL_TSTYLE_ICONS})
