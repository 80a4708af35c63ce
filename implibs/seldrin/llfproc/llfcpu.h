#pragma once
#include "seldrin/seldrin_global.h"
#include <opencv2/core.hpp>
#include <vector>

// The CPU form of LLFProc::procContrast, for machines whose OpenGL is a
// software rasteriser: the same pyramids (the GPU's nine-fetch down-step and
// bilinear up-step at the same sampling positions), the same remap around
// 4*steps references and the same hat-weighted merge, so that its result
// agrees with the GPU's to a fraction of an 8-bit level. Instead of one
// full-size pass per step it works on strips that stay in cache, references
// in small groups, skips the merge of a reference on tiles whose Gaussian
// values lie too far from it to give it weight, and makes each reference's
// levels only on the tiles that merge (or the next level's down-step) reads.
// Thread-safe; runs its loops on OpenCV's threads.
namespace LLFCpu {

// luma: one channel, CV_32F or CV_16U (0..1 as the GPU's GL_R16 holds it).
// curve: LLFProc::curveSamples (128 values, 0.5 v + 0.5). The result is
// CV_32F in 0..1, rounded to 16-bit steps as the GPU's GL_R16 result is; an
// empty luma or curve returns the luma as CV_32F.
SELDRIN_EXPORT cv::Mat procContrast(const cv::Mat& luma, const std::vector<float>& curve, int minLevelSize, int steps,
                                   float preScale, float midtone, float shadow, float highlight);

}
