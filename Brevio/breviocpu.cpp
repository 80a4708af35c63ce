#include "breviocpu.h"
#include "breviocpukernels_p.h"

// The eight-lane build of the same kernels (breviocpu_avx2.cpp).
namespace BrevioCpu8 {
cv::Mat luma(const cv::Mat& rgb);
cv::Mat rgbFromLuma(const cv::Mat& rgb, const cv::Mat& adjustedY, float satFactor, bool satCompensation);
cv::Mat withLuma(const cv::Mat& y, const cv::Mat& rgb);
cv::Mat detail(const cv::Mat& y, const cv::Mat& small, const cv::Mat& medium, const cv::Mat& large,
               const DetailBands& u);
}

namespace {

Band band(const QVector3D& gain, const QVector4D& boost)
{
    return Band{{gain.x(), gain.y(), gain.z()}, {boost.x(), boost.y(), boost.z(), boost.w()}};
}

}

// Eight pixels at a time where the processor has AVX2, else four; both give
// the same bits.
cv::Mat BrevioCpu::luma(const cv::Mat& rgb)
{
    return CpuVector::hasAvx2() ? BrevioCpu8::luma(rgb) : BrevioCpu4::luma(rgb);
}

cv::Mat BrevioCpu::rgbFromLuma(const cv::Mat& rgb, const cv::Mat& adjustedY, float satFactor, bool satCompensation)
{
    return CpuVector::hasAvx2() ? BrevioCpu8::rgbFromLuma(rgb, adjustedY, satFactor, satCompensation)
                                : BrevioCpu4::rgbFromLuma(rgb, adjustedY, satFactor, satCompensation);
}

cv::Mat BrevioCpu::withLuma(const cv::Mat& y, const cv::Mat& rgb)
{
    return CpuVector::hasAvx2() ? BrevioCpu8::withLuma(y, rgb) : BrevioCpu4::withLuma(y, rgb);
}

cv::Mat BrevioCpu::detail(const cv::Mat& y, const cv::Mat& small, const cv::Mat& medium, const cv::Mat& large,
                          const BrevioChain::DetailUniforms& u)
{
    const DetailBands b{band(u.sgain, u.sboost), band(u.mgain, u.mboost), band(u.lgain, u.lboost),
                        {u.midxyKsKh.x(), u.midxyKsKh.y(), u.midxyKsKh.z(), u.midxyKsKh.w()},
                        {u.bwPoint.x(), u.bwPoint.y(), u.bwPoint.z(), u.bwPoint.w()}};
    return CpuVector::hasAvx2() ? BrevioCpu8::detail(y, small, medium, large, b)
                                : BrevioCpu4::detail(y, small, medium, large, b);
}

cv::Mat BrevioCpu::toFloat(const cv::Mat& rgb16)
{
    cv::Mat f = largeMat(rgb16.size(), CV_MAKETYPE(CV_32F, rgb16.channels()));
    rgb16.convertTo(f, CV_32F, rgb16.depth() == CV_16U ? 1.0 / 65535.0 : 1.0);
    return f;
}

cv::Mat BrevioCpu::to16U(const cv::Mat& rgb)
{
    cv::Mat m = largeMat(rgb.size(), CV_MAKETYPE(CV_16U, rgb.channels()));
    rgb.convertTo(m, CV_16U, 65535.0);
    return m;
}
