#include "imageio/matrixshapertable.h"
#include <opencv2/core.hpp>
#include <algorithm>
#include <cmath>

namespace {

const cmsTagSignature kTrc[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};

bool isRgbMatrixShaper(cmsHPROFILE p)
{
    return p && cmsGetColorSpace(p) == cmsSigRgbData && cmsIsMatrixShaper(p);
}

} // namespace

std::shared_ptr<const MatrixShaperTable> MatrixShaperTable::make(cmsHPROFILE from, cmsHPROFILE to,
                                                                 cmsUInt32Number intent)
{
    if (!isRgbMatrixShaper(from) || !isRgbMatrixShaper(to))
        return nullptr;
    std::shared_ptr<MatrixShaperTable> t(new MatrixShaperTable);

    // The curves, sampled through Little CMS: decoding every 16-bit code of the
    // source, and encoding the target's linear values on a square-root scale,
    // which keeps steep gamma curves near black smooth between entries.
    for (int c = 0; c < 3; ++c) {
        auto* in = static_cast<cmsToneCurve*>(cmsReadTag(from, kTrc[c]));
        auto* out = static_cast<cmsToneCurve*>(cmsReadTag(to, kTrc[c]));
        if (!in || !out)
            return nullptr;
        cmsToneCurve* inverse = cmsReverseToneCurve(out);
        if (!inverse)
            return nullptr;
        t->m_decode[size_t(c)].resize(65536);
        for (int v = 0; v < 65536; ++v)
            t->m_decode[size_t(c)][size_t(v)] = cmsEvalToneCurveFloat(in, cmsFloat32Number(v / 65535.0));
        t->m_encode[size_t(c)].resize(kEncodeSize + 1);
        for (int i = 0; i <= kEncodeSize; ++i) {
            const double u = double(i) / kEncodeSize;
            const double code = cmsEvalToneCurveFloat(inverse, cmsFloat32Number(u * u)) * 65535.0;
            t->m_encode[size_t(c)][size_t(i)] = float(std::clamp(code, 0.0, 65535.0));
        }
        cmsFreeToneCurve(inverse);
    }
    for (int c = 0; c < 3; ++c) {
        t->m_decodeOf[c] = t->m_decode[size_t(c)].data();
        t->m_encodeOf[c] = t->m_encode[size_t(c)].data();
        for (int o = 0; o < c; ++o) {
            if (t->m_decode[size_t(o)] == t->m_decode[size_t(c)])
                t->m_decodeOf[c] = t->m_decodeOf[o];
            if (t->m_encode[size_t(o)] == t->m_encode[size_t(c)])
                t->m_encodeOf[c] = t->m_encodeOf[o];
        }
    }

    // The affine map between the two linear spaces, fitted to Little CMS's
    // exact float answers for colours well inside both gamuts.
    cmsHTRANSFORM exactFloat =
        cmsCreateTransform(from, TYPE_RGB_FLT, to, TYPE_RGB_FLT, intent, cmsFLAGS_NOOPTIMIZE);
    if (!exactFloat)
        return nullptr;
    std::vector<float> samples = {0.0f, 0.0f, 0.0f}; // black first: it pins the offset below
    for (float r : {0.35f, 0.5f, 0.65f})
        for (float g : {0.35f, 0.5f, 0.65f})
            for (float b : {0.35f, 0.5f, 0.65f})
                samples.insert(samples.end(), {r, g, b});
    const int n = int(samples.size() / 3);
    std::vector<float> answers(samples.size());
    cmsDoTransform(exactFloat, samples.data(), answers.data(), cmsUInt32Number(n));
    cmsDeleteTransform(exactFloat);
    cv::Mat a(n, 4, CV_64F), y(n, 3, CV_64F);
    for (int c = 0; c < 3; ++c) {
        auto* in = static_cast<cmsToneCurve*>(cmsReadTag(from, kTrc[c]));
        auto* out = static_cast<cmsToneCurve*>(cmsReadTag(to, kTrc[c]));
        for (int i = 0; i < n; ++i) {
            a.at<double>(i, c) = cmsEvalToneCurveFloat(in, samples[size_t(i * 3 + c)]);
            y.at<double>(i, c) = cmsEvalToneCurveFloat(out, answers[size_t(i * 3 + c)]);
        }
    }
    a.col(3).setTo(1.0);
    cv::Mat m;
    if (!cv::solve(a, y, m, cv::DECOMP_SVD))
        return nullptr;
    // Black is where the encoding curves are steepest: its offset is taken
    // from black's own answer, not from the fit.
    for (int r = 0; r < 3; ++r) {
        double atBlack = y.at<double>(0, r);
        for (int c = 0; c < 3; ++c) {
            t->m_affine[r][c] = float(m.at<double>(c, r));
            atBlack -= m.at<double>(c, r) * a.at<double>(0, c);
        }
        t->m_affine[r][3] = float(atBlack);
    }

    // The check: a grid through the whole cube, extremes included, against
    // Little CMS's exact 16-bit transform.
    cmsHTRANSFORM exact16 = cmsCreateTransform(from, TYPE_RGB_16, to, TYPE_RGB_16, intent, cmsFLAGS_NOOPTIMIZE);
    if (!exact16)
        return nullptr;
    std::vector<uint16_t> probe;
    // Levels spaced quadratically, so the shadows, where the curves are
    // steepest, are probed most densely.
    const int steps = 18;
    auto level = [&](int i) { return uint16_t((i * i * 65535) / ((steps - 1) * (steps - 1))); };
    for (int r = 0; r < steps; ++r)
        for (int g = 0; g < steps; ++g)
            for (int b = 0; b < steps; ++b)
                probe.insert(probe.end(), {level(r), level(g), level(b)});
    std::vector<uint16_t> expected(probe.size());
    cmsDoTransform(exact16, probe.data(), expected.data(), cmsUInt32Number(probe.size() / 3));
    cmsDeleteTransform(exact16);
    t->apply(probe.data(), int(probe.size() / 3), 3);
    for (size_t i = 0; i < probe.size(); ++i)
        if (std::abs(int(probe[i]) - int(expected[i])) > kTolerance)
            return nullptr;
    return t;
}

void MatrixShaperTable::apply(uint16_t* pixels, int count, int channels) const
{
    const float* d0 = m_decodeOf[0];
    const float* d1 = m_decodeOf[1];
    const float* d2 = m_decodeOf[2];
    for (int i = 0; i < count; ++i) {
        uint16_t* p = pixels + size_t(i) * size_t(channels);
        const float r = d0[p[0]], g = d1[p[1]], b = d2[p[2]];
        for (int c = 0; c < 3; ++c) {
            const float* m = m_affine[c];
            const float lin = std::clamp(m[0] * r + m[1] * g + m[2] * b + m[3], 0.0f, 1.0f);
            const float x = std::sqrt(lin) * float(kEncodeSize);
            const int k = std::min(int(x), kEncodeSize - 1);
            const float f = x - float(k);
            const float* e = m_encodeOf[c];
            p[c] = uint16_t(e[k] + (e[k + 1] - e[k]) * f + 0.5f);
        }
    }
}
