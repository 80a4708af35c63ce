/*
 * Takes the finishing stages' slider values, turns them into plain settings structs and hands
 * those to the kernel table chosen for this processor. The single-stage functions call their
 * kernel directly, while both finish overloads meet in finishRows, which packs the wanted stages
 * into one plan for a single sweep over the rows. Callers' std::function callbacks cross into the
 * kernels as a void pointer with a plain function beside it. The one state shared between calls
 * here is an atomic count of passes.
 */
#include "cpufinishing.h"
#include "cpufinishingkernels_p.h"
#include "glbasicimageadjustment.h"
#include "corvane/imageio/workspace.h"
#include <algorithm>
#include <atomic>

// The wider builds of the kernels (cpufinishing_avx2.cpp,
// cpufinishing_avx512.cpp).
namespace CpuFinishing8 {
extern const FinishingKernels kernels;
}
namespace CpuFinishing16 {
extern const FinishingKernels kernels;
}

// cv::error throws cv::Exception, so control does not come back to the failed check.
void CpuVectorCheck::failed(const char* expression, const char* function, const char* file, int line)
{
    cv::error(cv::Error::StsAssert, expression, function, file, line);
}

namespace {

// Relaxed order is enough, as the number guards no other data.
std::atomic<long> s_finishingPasses{0};

// The build of the kernels this processor runs (CpuVector::byLanes); every
// build gives the same bits.
const FinishingKernels& kernelsHere()
{
    return CpuVector::byLanes(CpuFinishing4::kernels, CpuFinishing8::kernels, CpuFinishing16::kernels);
}

// The same for one pass over an image, counted.
const FinishingKernels& finishingKernels()
{
    s_finishingPasses.fetch_add(1, std::memory_order_relaxed);
    return kernelsHere();
}

// The pass's callbacks through plain function pointers (FinishSource).
void readRow(const void* context, int y, float* rgb)
{
    (*static_cast<const CpuFinishing::RowReader*>(context))(y, rgb);
}

void rowDone(const void* context, int y, ushort* rgb)
{
    (*static_cast<const CpuFinishing::RowDone*>(context))(y, rgb);
}

}

// Six of the nine sliders shape the curve and two the white adaptation; saturation is left out, so
// callers put it into ToneSettings themselves.
void CpuFinishing::toneConstants(const Tone& tone, float curve[6], float adaptation[3][3])
{
    const auto k = GLBasicImageAdjustment::lightRoomCurve(tone.exposure, tone.contrast, tone.shadow, tone.highlight,
                                                          tone.black, tone.white);
    // ToneMap reads these by index, curve[0] as ex up to curve[5] as b, so the order here must
    // match its constructor.
    const float c[6] = {k.ex, k.ct, k.sh, k.hl, k.a, k.b};
    std::copy(c, c + 6, curve);
    const QMatrix3x3 m = GLBasicImageAdjustment::adaptationMatrixSRGB(tone.temperature, tone.tint);
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col)
            adaptation[r][col] = m(r, col);
}

cv::Mat CpuFinishing::simulateLightRoom(const cv::Mat& in, float temperature, float tint, float saturation,
                                        float exposure, float contrast, float shadow, float highlight, float black,
                                        float white, int outDepth)
{
    ToneSettings t{{}, {}, saturation, Workspace::m_workingGamma};
    toneConstants(Tone{temperature, tint, saturation, exposure, contrast, shadow, highlight, black, white}, t.curve,
                  t.adaptation);
    return finishingKernels().simulateLightRoom(in, t, outDepth);
}

cv::Mat CpuFinishing::dualTone(const cv::Mat& in, float highlightHue, float highlightStrength, float shadowHue,
                               float shadowStrength, float lowThreshold, float highThreshold, int outDepth)
{
    // Filled by position with six floats: a swapped pair would still compile and change the
    // picture.
    const Split s{highlightHue, highlightStrength, shadowHue, shadowStrength, lowThreshold, highThreshold};
    return finishingKernels().dualTone(in, s, outDepth);
}

cv::Mat CpuFinishing::simpleGrain(const cv::Mat& in, float grainSize, float strength, float randomizer,
                                  bool luminanceOnly, float scale, int outDepth)
{
    return finishingKernels().simpleGrain(in, Grain{grainSize, strength, randomizer, luminanceOnly, scale}, outDepth);
}

cv::Mat CpuFinishing::finish(cv::Size size, const Stages& stages, const RowReader& rows, const RowDone& done)
{
    return finishRows(size, stages, &rows, nullptr, done);
}

cv::Mat CpuFinishing::finish(const cv::Mat& image16, const Stages& stages, const RowDone& done)
{
    // An empty image passes whatever its type; finishRows then returns an empty result for it.
    VL_KERNEL_CHECK(image16.empty() || image16.type() == CV_16UC3);
    return finishRows(image16.size(), stages, nullptr, &image16, done);
}

cv::Mat CpuFinishing::finishRows(cv::Size size, const Stages& stages, const RowReader* rows, const cv::Mat* image16,
                                 const RowDone& done)
{
    // Returns ahead of finishingKernels(), so an empty size is not counted as a pass.
    if (size.area() <= 0)
        return cv::Mat();
    ToneSettings tone{};
    if (stages.tone) {
        tone = ToneSettings{{}, {}, stages.tone->saturation, Workspace::m_workingGamma};
        toneConstants(*stages.tone, tone.curve, tone.adaptation);
    }
    // Same limit as simpleGrain's: at strength 0.0001 the plan's grain is null, so no noise field
    // is made and no blur runs, and the split or tone stage becomes the last.
    const bool grain = stages.grain && stages.grain->strength > 1e-4f;
    // The plan points at the local tone and the caller's stages, which works because the kernel
    // finishes its sweep before returning.
    const FinishPlan plan{stages.tone ? &tone : nullptr, stages.split, grain ? stages.grain : nullptr,
                          stages.steps16};
    // With image16 set, rows is null and readRow must not be called; the kernel tests image16
    // first. An empty done becomes a null pointer, since calling an empty std::function would
    // throw.
    return finishingKernels().finish(size, plan, FinishSource{readRow, rows, image16},
                                     FinishDone{done ? rowDone : nullptr, &done});
}

CpuFinishing::RowReader CpuFinishing::toned(const Tone& tone, int width, RowReader source)
{
    ToneSettings t{{}, {}, tone.saturation, Workspace::m_workingGamma};
    toneConstants(tone, t.curve, t.adaptation);
    // Taken through kernelsHere() because the reader works row by row inside some other pass and
    // should not add to the count.
    const auto row = kernelsHere().toneRow;
    // Settings, kernel pointer and source are held by value, so the reader can outlive this call
    // and the caller's Tone. The row is toned in place, in the buffer source has just filled,
    // which needs room for 3 x width floats.
    return [t, row, width, source = std::move(source)](int y, float* rgb) {
        source(y, rgb);
        row(t, rgb, width);
    };
}

long CpuFinishing::passes()
{
    return s_finishingPasses.load(std::memory_order_relaxed);
}
