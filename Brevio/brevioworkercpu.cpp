/*
 * Applies the contrast and detail adjustments to cv::Mat images. Both methods take the luminance
 * out of the image, optionally sharpen it, adjust it, and put it back into the colours, replacing
 * the caller's image. Contrast goes through a sampled curve, while detail recombines the luminance
 * with three smoothed bands from detailBands, which the GPU form uses too.
 */
#include "breviocpu.h"
#include "brevioworker.h"
#include "breviochain.h"
#include "seldrin/llfproc/llfcpu.h"
#include "seldrin/llfproc/llfproc.h"
#include "seldrin/sharpencpu.h"
#include <QtCore/QDebug>
#include <cmath>

void BrevioWorker::precisionContrastCpu(cv::Mat& image, float midtone, float shadow, float highlight, float micro,
                                        float low, float medium, float high, int levels)
{
    qDebug() << "CPU contrast micro:" << micro << "low:" << low << "medium:" << medium << "high:" << high;
    cv::Mat y = BrevioCpu::luma(image);
    if (micro > 0.01f)
        y = SharpenCpu::deblur(y, procScale() * (micro * 1.5f) + 0.1f, 0.04f, 1.0f, 2);

    // The curve as the GPU form holds it: 128 samples in a half-float image.
    float mean = 0.0f;
    const std::vector<float> samples =
        LLFProc::curveSamples(BrevioChain::contrastPoints(micro, low, medium, high), 1.0f, mean, 0.005f);
    cv::Mat half;
    // The inner Mat only borrows the samples' memory and convertTo only reads it, which is what
    // makes the const_cast acceptable.
    cv::Mat(1, int(samples.size()), CV_32F, const_cast<float*>(samples.data())).convertTo(half, CV_16F);
    cv::Mat stored;
    half.convertTo(stored, CV_32F);
    const std::vector<float> curve(stored.begin<float>(), stored.end<float>());

    const cv::Mat y2 =
        LLFCpu::procContrast(y, curve, levels, BrevioChain::contrastSteps(micro), 1.0f, midtone, shadow, highlight);
    image = BrevioCpu::rgbFromLuma(image, y2, 1.0f, true);
}

void BrevioWorker::precisionDetailsCpu(cv::Mat& image, float imageScale, const BrevioChain::DetailUniforms& u,
                                       float deblur, const QString& bandsKey)
{
    cv::Mat y = BrevioCpu::luma(image);
    cv::Mat y8;
    // The bands are smoothed from 8-bit values: 0.5 becomes 128, and anything above 1.0 saturates
    // at 255.
    y.convertTo(y8, CV_8U, 255.0);
    cv::Mat bands[3];
    detailBands(y8, imageScale, bands, bandsKey);

    // Sharpening works on the luminance only; the bands keep the unsharpened one.
    if (deblur > 0.005f)
        y = SharpenCpu::deblur(y, procScale() * (deblur * 1.5f) + 0.2f, 0.04f, 1.0f, 2);

    const cv::Mat d = BrevioCpu::detail(y, bands[0], bands[1], bands[2], u);
    image = BrevioCpu::withLuma(d, image);
}
