# Headers of another library are included under the library's name
# ("seldrin/gladjust.h", "Halvetor/pspluginfo.h", "commonapp/vmbatchmanager.h"),
# so every include line says whose header it is and no two libraries' bare names
# can shadow each other. A library's include root shows the library's own
# folder under that name and nothing else: never the repository root, which
# would hand every folder of the tree (tests, tools, other deliverables'
# sources) to whatever links it. The folders at the top of the tree get that
# root from one folder of the build tree holding a symbolic link per library;
# seldrin's is implibs/, where it is alone. Inside a library its own headers
# stay bare, or by path from the library's folder.
if(NOT VL_INCLUDE_ROOT)
  set(VL_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include)
endif()

# vl_include_root_link(<folder>): <folder> shows in VL_INCLUDE_ROOT under its own name.
function(vl_include_root_link folder)
  get_filename_component(name ${folder} NAME)
  file(MAKE_DIRECTORY ${VL_INCLUDE_ROOT})
  file(CREATE_LINK ${folder} ${VL_INCLUDE_ROOT}/${name} SYMBOLIC)
endfunction()

# vl_expose_headers(<target> <PUBLIC|INTERFACE>): the current folder's headers
# reach <target>'s users as "<folder name>/<header>".
function(vl_expose_headers target scope)
  vl_include_root_link(${CMAKE_CURRENT_SOURCE_DIR})
  target_include_directories(${target} ${scope} ${VL_INCLUDE_ROOT})
endfunction()
