# The image I/O headers show OpenImageIO, Exiv2 and Little CMS types (ImageSpec,
# the Exif containers, profile handles), so users of the library see them too.
target_link_libraries(corvane PUBLIC OpenImageIO::OpenImageIO exiv2lib PkgConfig::LCMS2)

# The exact colour table's vector steps must round exactly like its scalar one:
# no multiplies and adds contracted into fused ones (the AVX-512 step would
# otherwise get them).
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/imageio/matrixshapertable.cpp PROPERTIES
  COMPILE_OPTIONS -ffp-contract=off SKIP_PRECOMPILE_HEADERS ON)
