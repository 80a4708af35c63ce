/*
 * Decodes a shared photograph and converts it to the channels and depth a test asks for.
 */
#include "testimages.h"
#include "testpaths.h"
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace vltest {
cv::Mat loadPhoto(const QString& name, int channels, int depth, double scale)
{
    cv::Mat bgr = cv::imread(photo(name).toStdString(), cv::IMREAD_COLOR);
    if (bgr.empty())
        return bgr;
    cv::Mat out;
    // A channels value other than 1 or 4 gives three-channel RGB.
    cv::cvtColor(bgr, out, channels == 1 ? cv::COLOR_BGR2GRAY : channels == 4 ? cv::COLOR_BGR2RGBA : cv::COLOR_BGR2RGB);
    if (depth != CV_8U || scale != 1.0)
        out.convertTo(out, depth, scale);
    return out;
}
}
