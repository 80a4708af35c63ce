# GLEW's headers refuse to follow the OpenGL headers that the shared
# precompiled header brings in.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/amdgpuassociation.cpp
  PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
