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
    if (rgb16.depth() != CV_16U) {
        rgb16.convertTo(f, CV_32F);
        return f;
    }
    // Each step k as k / 65535, the float the passes round to (stored16): a
    // product with 1 / 65535 is now and then one unit of the last place
    // off, enough to move a later rounding, so that a preview whose stage
    // comes from the cache would differ from one computed from nothing.
    const int n = rgb16.cols * rgb16.channels();
    BrevioCpu4::rows(rgb16.rows, [&](int y) {
        const ushort* s = rgb16.ptr<ushort>(y);
        float* o = f.ptr<float>(y);
        const cv::v_float32x4 d = cv::v_setall_f32(65535.0f);
        int x = 0;
        for (; x + 8 <= n; x += 8) {
            cv::v_uint32x4 a, b;
            cv::v_expand(cv::v_load(s + x), a, b);
            cv::v_store(o + x, cv::v_cvt_f32(cv::v_reinterpret_as_s32(a)) / d);
            cv::v_store(o + x + 4, cv::v_cvt_f32(cv::v_reinterpret_as_s32(b)) / d);
        }
        for (; x < n; ++x)
            o[x] = float(s[x]) / 65535.0f;
    });
    return f;
}

cv::Mat BrevioCpu::to16U(const cv::Mat& rgb)
{
    cv::Mat m = largeMat(rgb.size(), CV_MAKETYPE(CV_16U, rgb.channels()));
    rgb.convertTo(m, CV_16U, 65535.0);
    return m;
}
