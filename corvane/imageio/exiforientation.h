#pragma once
#include "corvane_global.h"
#include <opencv2/core.hpp>
#include <cstddef>

// The Exif orientation tag (1 to 8) says how the stored pixels must be turned
// to stand upright. apply turns stored pixels upright (reading); undo turns
// upright pixels into the stored layout that a file carrying that tag expects
// (writing), so undo(apply(x)) == x. Orientations 5 to 8 exchange width and
// height. Values outside 1 to 8 leave the image as it is (apply warns).
namespace ExifOrientation {
CORVANE_EXPORT void apply(cv::Mat& image, int orientation);
CORVANE_EXPORT void undo(cv::Mat& image, int orientation);
// The orientation the Exif block of a JPEG's first bytes declares (its first
// image directory's tag 274), 0 where there is none. The Exif orientation is
// the photo's own, whatever an XMP packet says.
CORVANE_EXPORT int ofJpeg(const unsigned char* data, std::size_t size);
// The same of an Exif block itself (a TIFF header and its directories, as a
// PNG's eXIf chunk holds it).
CORVANE_EXPORT int ofExifBlock(const unsigned char* data, std::size_t size);
}
