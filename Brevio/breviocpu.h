#pragma once
// The CPU forms of the passes of BrevioWorker's contrast and detail stages,
// used on the CPU road (TProcessingEngine::cpuRoad()). Each computes what its
// GPU pass computes, in float, and rounds to the 16-bit steps of the GPU
// image it stands for, so that both roads give the same picture. Colour
// images are CV_32FC3 in 0..1; lumas CV_32FC1. Thread-safe.
#include "breviochain.h"
#include <opencv2/core.hpp>

namespace BrevioCpu {

// ccrgb2y.frag into a GL_R16 image.
cv::Mat luma(const cv::Mat& rgb);
// rgbadjbyy.frag (GLAdjust::adjustRGBfromY) into the colour's GL_RGB16 image.
cv::Mat rgbFromLuma(const cv::Mat& rgb, const cv::Mat& adjustedY, float satFactor, bool satCompensation);
// ccy1rgb2rgb.frag (GlColorSpace::YModifyRGB) into a GL_RGB16 image.
cv::Mat withLuma(const cv::Mat& y, const cv::Mat& rgb);
// detailadj.frag (BrevioChain::drawDetail) into a GL_R16 image: bands are the
// 8-bit smoothed lumas, least to most smoothed.
cv::Mat detail(const cv::Mat& y, const cv::Mat& small, const cv::Mat& medium, const cv::Mat& large,
               const BrevioChain::DetailUniforms& u);

// The finishing stages as the GPU road's basic tone and colour, artefact
// suppression (when given: its filter guided by guide, CV_16UC3), split tone,
// grain, read-back into 16 bits and opacity fade toward before (none when
// empty) leave the image, in one pass over memory; with the suppression, the
// tone stage runs inside its filter's statistics, whose result is read row by
// row. image is CV_16UC3, or CV_32FC3 holding 16-bit steps; imageScale is the
// scale the GPU's grain reads from its image. CV_16UC3 out.
cv::Mat finish(const cv::Mat& image, const cv::Mat& guide, const BrevioChain::Suppression* suppression,
               const BrevioChain::Settings& s, float imageScale, const cv::Mat& before);

// Colour images between the chain's 16-bit form and this float form.
cv::Mat toFloat(const cv::Mat& rgb16);
cv::Mat to16U(const cv::Mat& rgb);

}
