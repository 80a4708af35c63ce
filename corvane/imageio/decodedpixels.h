#pragma once
#include "corvane_global.h"
#include <OpenImageIO/imageio.h>
#include <opencv2/core.hpp>
#include <string>

// A picture the image reader decodes itself, past OpenImageIO's reader of its
// format (a JPEG 2000 by libopenjp2, a PSD's indexed colours): the image spec is
// told what read() gives.
class CORVANE_EXPORT DecodedPixels
{
public:
    virtual ~DecodedPixels();
    // The spec's size, channels, alpha, sample type and profile set to what
    // read() gives.
    virtual void describe(OIIO::ImageSpec& spec) const = 0;
    // The picture into `mat` (the described size and channels, 8- or 16-bit
    // unsigned), alpha unassociated unless the image spec says otherwise; false
    // with the reason in `error`.
    virtual bool read(cv::Mat& mat, std::string& error) const = 0;
};
