/*
 * Brackets a processing step without keeping state: the caller holds the alpha from
 * separateChannels and hands it to mergeChannels with the processed colour and the original
 * channel count.
 */
#include "talphachannel.h"
#include "corvane/cvutils.h"
#include <QtCore/QDebug>
#include <opencv2/imgproc.hpp>

void TAlphaChannel::separateChannels(const TSMat& image, cv::Mat& alpha, TSMat& colour) const
{
    if (image.channels() != 4) {
        colour = image;
        return;
    }
    cv::Mat rgb(image.mat().size(), CV_32FC3);
    CvUtils::splitRgbAlpha(image.mat(), rgb, alpha);
    colour = TSMat(rgb);
}

TSMat TAlphaChannel::mergeChannels(int channels, const TSMat& colour, cv::Mat& alpha) const
{
    if (channels != 4)
        return colour;
    const cv::Mat& rgb = colour.mat();
    // cv::resize throws on an empty source, so an empty alpha skips this step.
    if (!alpha.empty() && alpha.size() != rgb.size())
        cv::resize(alpha, alpha, rgb.size(), 0, 0, cv::INTER_LINEAR);
    qDebug() << "outRGBMat (" << rgb.channels() << ")" << rgb.cols << "x" << rgb.rows;
    qDebug() << "inAlphaMat (" << alpha.channels() << ")" << alpha.cols << "x" << alpha.rows;
    return TSMat(CvUtils::mergeRgbAlpha(rgb, alpha));
}
