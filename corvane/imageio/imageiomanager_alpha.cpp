// Alpha as files store it. The processing works on unassociated colours (the
// blends, the checkerboard and the colour conversions take colour and alpha
// apart), so the reader hands every image over unassociated, and a file that
// stores associated alpha (colours already multiplied by it) is written back
// that way.
#include "imageio/imageiomanager.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <limits>

namespace {

// Colour times alpha over the full scale, rounded.
template <typename T>
void alphaAssociateRow(T* p, int cols, int channels)
{
    constexpr uint32_t full = std::numeric_limits<T>::max();
    for (int x = 0; x < cols; ++x, p += channels) {
        const uint32_t a = p[channels - 1];
        for (int c = 0; c < channels - 1; ++c)
            p[c] = T((uint32_t(p[c]) * a + full / 2) / full);
    }
}

// Colour over alpha on the full scale, rounded and saturated; a colour under
// zero alpha holds nothing and becomes 0. For colours of the same depth
// alphaAssociateRow gives the stored colour back exactly.
template <typename T>
void alphaDissociateRow(T* p, int cols, int channels)
{
    constexpr uint64_t full = std::numeric_limits<T>::max();
    for (int x = 0; x < cols; ++x, p += channels) {
        const uint64_t a = p[channels - 1];
        for (int c = 0; c < channels - 1; ++c)
            p[c] = a == 0 ? T(0) : T(std::min<uint64_t>(full, (uint64_t(p[c]) * full + a / 2) / a));
    }
}

template <typename T>
void alphaEachRow(cv::Mat& image, void (*row)(T*, int, int))
{
    const int channels = image.channels();
    cv::parallel_for_(cv::Range(0, image.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y)
            row(image.ptr<T>(y), image.cols, channels);
    });
}

bool alphaCarried(const cv::Mat& image)
{
    return (image.channels() == 2 || image.channels() == 4)
           && (image.depth() == CV_8U || image.depth() == CV_16U);
}

} // namespace

bool ImageIOManager::alphaAssociated(const OIIO::ImageSpec& spec)
{
    const OIIO::ParamValue* p = spec.find_attribute("oiio:UnassociatedAlpha");
    return spec.alpha_channel >= 0 && p && p->get_int(1) == 0;
}

void ImageIOManager::dissociateAlpha(cv::Mat& image)
{
    if (!alphaCarried(image))
        return;
    if (image.depth() == CV_8U)
        alphaEachRow<uchar>(image, alphaDissociateRow<uchar>);
    else
        alphaEachRow<ushort>(image, alphaDissociateRow<ushort>);
}

cv::Mat ImageIOManager::associatedAlpha(const cv::Mat& image)
{
    cv::Mat out = image.clone();
    if (!alphaCarried(out))
        return out;
    if (out.depth() == CV_8U)
        alphaEachRow<uchar>(out, alphaAssociateRow<uchar>);
    else
        alphaEachRow<ushort>(out, alphaAssociateRow<ushort>);
    return out;
}

void ImageIOManager::associateAlphaRow(ushort* row, int cols, int channels)
{
    if (channels == 2 || channels == 4)
        alphaAssociateRow<ushort>(row, cols, channels);
}
