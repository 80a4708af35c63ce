#pragma once
#include "corvane_global.h"
#include <opencv2/core.hpp>
#include <cstdint>

typedef struct tiff TIFF;

// The rows of a page written into its strips, the one way the TIFF writer
// stores pixels.
//
// A compressed page is cut into strips of about kStripBytes of samples, which
// are encoded side by side on OpenCV's threads, each by libtiff's own codec
// in a scratch file in memory that has the page's compression, predictor,
// sample layout and byte order: the strips hold exactly what libtiff would
// have written, and any reader decodes them in parallel. They are written to
// the page in order on the calling thread (whose write failure is noted for
// the save), a few per worker at a time, so no second copy of the image is
// held. An uncompressed page in the machine's byte order is one strip, written
// from the image's rows straight to the file; one of multi-byte samples in the
// other byte order is cut into strips of about kStripBytes as well, each
// copied and swapped in a buffer of its own size on the calling thread.
namespace TiffStrips {

constexpr int64_t kStripBytes = int64_t(1) << 20;

// RowsPerStrip for the current directory, whose size, samples, planar
// configuration and compression are set.
CORVANE_EXPORT uint32_t rowsPerStrip(TIFF* tif);

// Writes `pixels` (the page's size; one plane's samples when planes are stored
// separately, `plane` naming which) into the strips of the current directory,
// whose layout tags (size, samples, compression, predictor, RowsPerStrip) are
// set. False when a strip cannot be encoded or written.
CORVANE_EXPORT bool write(TIFF* tif, const cv::Mat& pixels, uint16_t plane = 0);

} // namespace TiffStrips
