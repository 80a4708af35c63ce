// Full-size output of a result the GPU held only reduced: plain resampling, or
// enlargement guided by the full-size input, which puts back the luminance
// detail the reduction removed, weighted by a gain estimated on the GPU.
#include "teffectworker.h"
#include "cvutils.h"
#include "glcolorspace.h"
#include "glimfilters/tresize.h"
#include "glpass.h"
#include "glprog.h"
#include <QtCore/QDebug>
#include <QtGui/QOpenGLShaderProgram>
#include <QtGui/QVector2D>
#include <opencv2/imgproc.hpp>
#include <cmath>

namespace {
// Also rejects the default-built TSFbo, before its scale or size is used.
bool hasPixels(const TSFbo& image)
{
    return image.fbo() && image.width() >= 1 && image.height() >= 1;
}

// Exactly rows x cols: a resampled image may come out a pixel larger (cut
// from the top-left) or smaller (edge pixels repeated).
cv::Mat fitSize(const cv::Mat& m, int rows, int cols)
{
    // Asked for 100 x 80 from an image of 101 x 79, this crops to 100 x 79 and then repeats the
    // last column once.
    cv::Mat out = TResize::cropSize(m, std::min(rows, m.rows), std::min(cols, m.cols));
    if (out.rows < rows || out.cols < cols)
        cv::copyMakeBorder(out, out, 0, rows - out.rows, 0, cols - out.cols, cv::BORDER_REPLICATE);
    return out;
}

// Enlarges by 1/s, as the reduction by s was made, to exactly rows x cols.
cv::Mat enlarge(const cv::Mat& m, float s, int rows, int cols)
{
    // With s = 0.25 the factor is 4. The filter arguments equal those of the luminance reduction
    // in guidedUpSamplingAddDetail and must change together with them, or the detail found there
    // would include the difference between two filters.
    return fitSize(TResize::resize(m, 1.0 / double(s), 0, 0, 0, 0.33333f, 0.33333f), rows, cols);
}

// The luminance of an image of any depth and channel count as 16 bits.
cv::Mat luminance16(const cv::Mat& image)
{
    // 8-bit values are multiplied by 257 because 255 * 257 = 65535, so white stays white; floats
    // are taken as 0 to 1 and saturate outside it. A 16-bit image of one channel is returned
    // without a copy, sharing its pixels, so the result must not be written to.
    cv::Mat wide;
    if (image.depth() == CV_8U)
        image.convertTo(wide, CV_16U, 257.0);
    else if (image.depth() == CV_16U)
        wide = image;
    else if (image.depth() == CV_32F)
        image.convertTo(wide, CV_16U, 65535.0);
    else
        image.convertTo(wide, CV_16U);
    cv::Mat y;
    switch (wide.channels()) {
    case 1: y = wide; break;
    case 3: cv::cvtColor(wide, y, cv::COLOR_RGB2GRAY); break;
    case 4: cv::cvtColor(wide, y, cv::COLOR_RGBA2GRAY); break;
    default: {
        std::vector<cv::Mat> planes;
        cv::split(wide, planes);
        y = planes.front();
    }
    }
    return y;
}

// Adds the gain-weighted input detail to the luminance of the YCrCb colour.
class ParallelAddDetails : public cv::ParallelLoopBody
{
public:
    ParallelAddDetails(const cv::Mat& gain, const cv::Mat& detail, cv::Mat& ycrcb)
        : m_gain(gain), m_detail(detail), m_ycrcb(ycrcb)
    {
    }
    // Each row is written by the one range that holds it, so the threads need no lock. Gain and
    // detail must be at least as large as the YCrCb image.
    void operator()(const cv::Range& rows) const override
    {
        for (int r = rows.start; r < rows.end; ++r) {
            const ushort* g = m_gain.ptr<ushort>(r);
            const ushort* d = m_detail.ptr<ushort>(r);
            ushort* p = m_ycrcb.ptr<ushort>(r);
            for (int c = 0; c < m_ycrcb.cols; ++c, p += 3) {
                // The stored gain 0 to 65535 becomes -6 to 6, with the middle meaning no change.
                // Detail is centred on 32768 and holds half the real difference: d = 32868 stands
                // for a difference of 200, and at full gain adds 6 * 100 = 600.
                const float k2 = (float(g[c]) / 65535.0f - 0.5f) * 12.0f;
                p[0] = cv::saturate_cast<ushort>(std::lround(k2 * (float(d[c]) - 32768.0f) + float(p[0])));
            }
        }
    }

private:
    // References, not copies: the three images must outlive the parallel_for_ call.
    const cv::Mat& m_gain;
    const cv::Mat& m_detail;
    cv::Mat& m_ycrcb;
};
}

// Serves just results with a scale between 0 and 1; one already at full size gets an empty image,
// as do a missing result and a method other than the two below.
TSMat TEffectWorker::fullOutProc(const TSFbo& result)
{
    if (!hasPixels(result))
        return TSMat();
    const QSize full = fullSize();
    const float s = result.scale();
    if (full.width() < 1 || full.height() < 1 || !(s > 0.0f && s < 1.0f))
        return TSMat();
    cv::Mat pixels;
    if (m_fullOutMethod == RESIZE_UPSAMPLING) {
        const cv::Mat reduced = result.dataToMat(result.channels() == 4 ? CV_16UC4 : CV_16UC3, true);
        pixels = fitSize(TResize::upsample(reduced, 1.0f / s, full.height(), full.width(), 1.2f), full.height(),
                         full.width());
    } else if (m_fullOutMethod == INPUT_GUIDED_UPSAMPLING) {
        pixels = inputGuidedUpSamplingGPU(result).mat();
    }
    // Reached with no pixels when no method matched or when the guided way gave up.
    if (pixels.empty())
        return TSMat();
    TSMat out(pixels);
    out.setScale(1.0f);
    // The enlarged image keeps the identity of the reduced result it came from.
    out.setUid(result.uid());
    return out;
}

TSMat TEffectWorker::inputGuidedUpSamplingGPU(const TSFbo& result)
{
    // A gain that could not be computed arrives as an empty Mat, and the second step answers it
    // with an empty image.
    return guidedUpSamplingAddDetail(result, guidedUpSamplingGain(result));
}

// Compares the luminance of the input and of the result at the reduced size in two shader passes,
// and returns one 16-bit gain per reduced pixel.
cv::Mat TEffectWorker::guidedUpSamplingGain(const TSFbo& result)
{
    const float s = result.scale();
    if (!hasPixels(result) || input(1.0f).isEmpty() || !(s > 0.0f && s < 1.0f))
        return cv::Mat();
    const int w = result.width();
    const int h = result.height();
    const TSFbo in = inputFbo(s);
    // Both luminances are drawn into targets of the result's size, so the single texel step below
    // fits both textures.
    TSFbo iy(w, h, GL_R16);
    GlColorSpace::RGB2Y(in, iy);
    qDebug() << "tempIn size = " << in.size() << " IY size = " << iy.size();
    TSFbo py(w, h, GL_R16);
    GlColorSpace::RGB2Y(result, py);
    const QVector2D pixel(1.0f / float(w), 1.0f / float(h));

    // A floating-point target can hold negative values, which a normalised 16-bit one would clamp
    // to 0.
    TSFbo details(w, h, GL_RGB16F);
    GLPass::draw(QStringLiteral(":/corvane/glshaders/guidedus_details.frag"),
                 QStringLiteral(":/corvane/glshaders/default.vert"), details, {{"origY", iy}, {"procY", py}},
                 [&](QOpenGLShaderProgram* sp) { sp->setUniformValue("inPixelDxDy", pixel); });
    TSFbo k(w, h, GL_R16);
    const float sigma = 12.0f / 255.0f;
    GLPass::draw(QStringLiteral(":/corvane/glshaders/guidedus_compk.frag"),
                 QStringLiteral(":/corvane/glshaders/default.vert"), k, {{"detailsIO", details}},
                 [&](QOpenGLShaderProgram* sp) {
                     sp->setUniformValue("inPixelDxDy", pixel);
                     // Constants worked out once here instead of per pixel: with sigma = 12/255
                     // the first is about -225.8, the second 0.000025.
                     sp->setUniformValue("sigmaIV", QVector2D(-1.0f / (2.0f * sigma * sigma), 0.005f * 0.005f));
                 });
    return k.dataToMat(CV_16UC1, true);
}

// Enlarges colour and gain to the input's size, then adds to the luminance what the input loses
// when reduced by s and enlarged again.
TSMat TEffectWorker::guidedUpSamplingAddDetail(const TSFbo& result, const cv::Mat& reducedGain)
{
    const float s = result.scale();
    const TSMat source = input(1.0f);
    if (!hasPixels(result) || source.isEmpty() || reducedGain.empty() || !(s > 0.0f && s < 1.0f))
        return TSMat();
    const int R = source.height();
    const int C = source.width();
    cv::Mat colour = result.dataToMat(CV_16UC3, true);
    cv::Mat alpha;
    // Alpha travels as a plane of its own because the YCrCb conversion takes three channels. It is
    // enlarged but gets no detail.
    if (result.channels() == 4)
        alpha = result.copyChannel(3, GL_R8).dataToMat(CV_8UC1, true);

    const cv::Mat gain = enlarge(reducedGain, s, R, C);
    colour = enlarge(colour, s, R, C);
    const cv::Mat y = luminance16(source.mat());
    // The input goes through the same reduction and enlargement as the result, so y minus l is the
    // detail lost on the way.
    const cv::Mat reducedY = TResize::resize(y, s, 0, 0, 0, 0.33333f, 0.33333f);
    const cv::Mat l = enlarge(reducedY, s, R, C);
    cv::Mat detail;
    // Half weights and a centre of 32768 fit a signed difference into 16 bits: y = 40000 and l =
    // 39000 give 20000 - 19500 + 32768 = 33268.
    cv::addWeighted(y, 0.5, l, -0.5, 32768.0, detail, CV_16U);
    cv::Mat ycrcb;
    // Detail is added to the first channel alone, so the chroma of the result is untouched.
    cv::cvtColor(colour, ycrcb, cv::COLOR_RGB2YCrCb);
    cv::parallel_for_(cv::Range(0, R), ParallelAddDetails(gain, detail, ycrcb));
    cv::cvtColor(ycrcb, colour, cv::COLOR_YCrCb2RGB);
    if (!alpha.empty())
        colour = CvUtils::mergeRgbAlpha(colour, enlarge(alpha, s, R, C));
    TSMat out(colour);
    out.setScale(1.0f);
    out.setUid(result.uid());
    return out;
}
