# Host tools that several build steps share.

# vl_svgtopng OUTPUT_DIR FILE.svg...: renders SVG drawings into PNGs of their own
# size (icons and cursor images drawn as SVG, carried as PNG resources).
find_package(Qt5 5.12 REQUIRED COMPONENTS Svg)
add_executable(vl_svgtopng ${CMAKE_CURRENT_LIST_DIR}/tools/svgtopng.cpp)
target_link_libraries(vl_svgtopng PRIVATE Qt5::Gui Qt5::Svg)
set_target_properties(vl_svgtopng PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

# vl_add_svg_icons(TARGET target NAME name PREFIX prefix SVGS files...): the
# drawings rasterised at build time and carried in target under prefix as
# <name>.png (resource name for Q_INIT_RESOURCE: name).
function(vl_add_svg_icons)
  cmake_parse_arguments(A "" "TARGET;NAME;PREFIX" "SVGS" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${A_NAME})
  set(pngs)
  foreach(svg ${A_SVGS})
    get_filename_component(base ${svg} NAME_WLE)
    list(APPEND pngs ${dir}/${base}.png)
  endforeach()
  add_custom_command(OUTPUT ${pngs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND vl_svgtopng ${dir} ${A_SVGS}
    DEPENDS vl_svgtopng ${A_SVGS}
    COMMENT "Rasterising the icons ${A_NAME}")
  vl_add_generated_resources(TARGET ${A_TARGET} NAME ${A_NAME} PREFIX ${A_PREFIX} DIR ${dir} FILES ${pngs})
endfunction()
