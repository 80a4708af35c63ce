# The image I/O headers show OpenImageIO, Exiv2 and Little CMS types (ImageSpec,
# the Exif containers, profile handles), so users of the library see them too.
target_link_libraries(corvane PUBLIC OpenImageIO::OpenImageIO exiv2lib PkgConfig::LCMS2)
