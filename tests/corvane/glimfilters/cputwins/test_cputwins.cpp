// The CPU road's filters against the GPU passes they replace, on the shared
// photographs and one enlarged to 24 megapixels: agreement in 8-bit levels
// (mean at most 0.5, no value more than 3 apart, or tighter where stated).
#include "corvane/corvaneresources.h"
#include "core/sanitizer.h"
#include "gl/glfixture.h"
#include "gl/glreference.h"
#include "corvane/glimfilters/cpugaussianblur.h"
#include "corvane/glimfilters/cpuguidedfilterfast.h"
#include "corvane/glimfilters/glgausianblur.h"
#include "corvane/glimfilters/glguidedfilterfast.h"
#include <iostream>
#include <sys/resource.h>

using namespace vltest;

namespace {

class CpuTwins : public GlTest
{
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        CorvaneResources::registerAll();
    }
};

// A photo as 16-bit RGB, resized when a size is given.
cv::Mat photo16(const char* name, cv::Size size = cv::Size())
{
    cv::Mat m = loadPhoto(name, 3, CV_16U, 257.0);
    EXPECT_FALSE(m.empty()) << name;
    if (!m.empty() && size.area() > 0 && size != m.size())
        cv::resize(m, m, size, 0, 0, size.width > m.cols ? cv::INTER_CUBIC : cv::INTER_AREA);
    return m;
}

// What the refinement filters: the guide's own detail on a smoother picture
// of another tone (a blurred, re-toned copy plus a little of the guide).
cv::Mat filteredInput(const cv::Mat& guide)
{
    cv::Mat f, blurred;
    guide.convertTo(f, CV_32F, 1.0 / 65535.0);
    cv::GaussianBlur(f, blurred, cv::Size(), 6.0);
    cv::Mat p = 0.8 * blurred + 0.25 * f;
    cv::Mat out;
    cv::pow(cv::max(p, 0.0), 1.2, p);
    p.convertTo(out, CV_16U, 65535.0);
    return out;
}

// The GPU colour-guided filter of each channel, as the chain runs it.
cv::Mat gpuGuided(const cv::Mat& guide, const cv::Mat& input, int r, float eps, bool halfFloat)
{
    GLGuidedFilterFast filter;
    filter.rgbGuidedImageSetup(upload(guide, GL_RGB16), r);
    const TSFbo in = upload(input, halfFloat ? GL_RGB16F : GL_RGB16);
    cv::Mat channels[3];
    for (int c = 0; c < 3; ++c) {
        const TSFbo out = filter.rgbGuidedImageProc(in.copyChannel(c, halfFloat ? GL_R16F : GL_R16), eps);
        channels[c] = out.dataToMat(halfFloat ? CV_32FC1 : CV_16UC1, true);
    }
    cv::Mat merged;
    cv::merge(channels, 3, merged);
    return merged;
}

void expectAgreement(const Agreement& a, double meanBound, double maxBound, const std::string& what)
{
    std::cout << what << ": mean " << a.meanLevels << ", max " << a.maxLevels << " (8-bit levels)" << std::endl;
    EXPECT_LE(a.meanLevels, meanBound) << what;
    EXPECT_LE(a.maxLevels, maxBound) << what;
}

}

TEST_F(CpuTwins, ColourGuidedFilterAgreesWithTheGpuAtEveryGridFactor)
{
    // Radii that give each path of the GPU filter: factor 1 (one plain box),
    // factor 2 and 4 with a reduced-grid box, factor 8 with a wide one, and
    // the refinement's radius of a 24-megapixel image.
    const struct
    {
        const char* photo;
        cv::Size size;
        int radius;
        float eps;
        double maxLevels;
    } cases[] = {
        {"coffee.png", {}, 1, 0.01f, 1.5},
        // The suppression's smallest eps on a suit whose green and blue are
        // equal: the 3x3 system is nearly singular where the guide is flat,
        // and the GPU's 16-bit means decide a few pixels by a rounding step
        // (measured: mean 0.017, largest 2.6 levels).
        {"astronaut.png", {}, 4, 0.0075f, 3.0},
        {"chelsea.png", {}, 10, 0.01f, 1.5},
        {"hubble_deep_field.jpg", {}, 30, 0.0115f, 1.5},
        {"motorcycle_left.png", {1537, 1000}, 43, 0.01f, 1.5},
        {"retina.jpg", {6000, 4000}, 143, 0.01f, 1.5},
    };
    for (const auto& c : cases) {
        const cv::Mat guide = photo16(c.photo, c.size);
        const cv::Mat input = filteredInput(guide);
        CpuGuidedFilterFast cpu;
        cpu.rgbGuidedImageSetup(guide, c.radius);
        cv::Mat cpu16;
        cpu.rgbGuidedImageProc(input, c.eps).convertTo(cpu16, CV_16U, 65535.0);
        const cv::Mat gpu16 = gpuGuided(guide, input, c.radius, c.eps, false);
        const std::string what = std::string(c.photo) + " " + std::to_string(guide.cols) + "x" +
            std::to_string(guide.rows) + " r " + std::to_string(c.radius);
        // Measured elsewhere: mean below 0.01, largest 0.1 level.
        expectAgreement(agreement8(cpu16, gpu16), 0.05, c.maxLevels, what);
        // The filter changes the input: agreement is not two copies of it.
        EXPECT_GT(agreement8(cpu16, input).meanLevels, 0.2) << what;
    }
}

TEST_F(CpuTwins, ColourGuidedFilterAgreesOnFloatChannels)
{
    // The artefact suppression filters half-float channels into float ones.
    const cv::Mat guide = photo16("rocket.jpg");
    cv::Mat input;
    filteredInput(guide).convertTo(input, CV_32F, 1.0 / 65535.0);
    for (const int r : {4, 12}) {
        CpuGuidedFilterFast cpu;
        cpu.rgbGuidedImageSetup(guide, r);
        const cv::Mat out = cpu.rgbGuidedImageProc(input, 0.0115f);
        expectAgreement(agreement8(out, gpuGuided(guide, input, r, 0.0115f, true)), 0.05, 1.0,
                        "rocket float r " + std::to_string(r));
    }
}

TEST_F(CpuTwins, GuidedFilterWithoutAGuideOrOfAnotherSizeGivesItsInput)
{
    const cv::Mat guide = photo16("coffee.png");
    cv::Mat asFloat;
    guide.convertTo(asFloat, CV_32F, 1.0 / 65535.0);
    CpuGuidedFilterFast none;
    none.rgbGuidedImageSetup(guide, 0);
    EXPECT_FALSE(none.hasGuide());
    EXPECT_EQ(maxAbsDiff(none.rgbGuidedImageProc(guide, 0.01f), asFloat), 0.0);
    CpuGuidedFilterFast filter;
    filter.rgbGuidedImageSetup(guide, 8);
    const cv::Mat other = guide(cv::Rect(0, 0, 300, 200)).clone();
    EXPECT_EQ(filter.rgbGuidedImageProc(other, 0.01f).size(), other.size());
    EXPECT_TRUE(filter.rgbGuidedImageProc(cv::Mat(), 0.01f).empty());
}

TEST_F(CpuTwins, SixteenBitGuidedResultIsTheFloatOneStoredAlsoInPlace)
{
    // The refinement filters its result in place, twice, in 16 bits.
    const cv::Mat guide = photo16("motorcycle_left.png", {1537, 1000});
    const cv::Mat input = filteredInput(guide);
    for (const int r : {4, 43}) {
        CpuGuidedFilterFast filter;
        filter.rgbGuidedImageSetup(guide, r);
        cv::Mat stored;
        filter.rgbGuidedImageProc(input, 0.01f).convertTo(stored, CV_16U, 65535.0);
        cv::Mat out;
        filter.rgbGuidedImageProc16(input, 0.01f, out);
        cv::Mat inPlace = input.clone();
        filter.rgbGuidedImageProc16(inPlace, 0.01f, inPlace);
        ASSERT_EQ(out.type(), CV_16UC3);
        EXPECT_EQ(maxAbsDiff(out, stored), 0.0) << "r " << r;
        EXPECT_EQ(maxAbsDiff(inPlace, stored), 0.0) << "r " << r;
    }
}

// The chain runs the suppression on every block of a photograph: images
// faulted in 4 KiB page by page cost a virtual machine more than the filter
// (tens of microseconds a page), so the filter's images keep their memory from
// one block to the next.
TEST_F(CpuTwins, GuidedFilterOfABlockFaultsInFewPages)
{
    // AddressSanitizer's allocator and shadow memory decide where and how the
    // pages come, not the filter.
    if (vltest::kAddressSanitizer)
        GTEST_SKIP() << "page faults under AddressSanitizer count its own memory";
    const cv::Mat guide = photo16("motorcycle_left.png", {1536, 1536});
    const cv::Mat input = filteredInput(guide);
    auto faults = [] {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return long(u.ru_minflt);
    };
    long fewest = -1;
    for (int run = 0; run < 3; ++run) {
        const long before = faults();
        CpuGuidedFilterFast filter;
        filter.rgbGuidedImageSetup(guide, 5);
        const cv::Mat out = filter.rgbGuidedImageProc(input, 0.01f);
        ASSERT_EQ(out.type(), CV_32FC3);
        const long n = faults() - before;
        fewest = fewest < 0 ? n : std::min(fewest, n);
    }
    // The float result alone spans 6912 pages of 4 KiB.
    const long resultPages = long(guide.total() * 3 * sizeof(float) / 4096);
    std::cout << "fewest page faults of one filtering: " << fewest << " (result: " << resultPages << " pages)"
              << std::endl;
    EXPECT_LT(fewest, resultPages / 4);
}

TEST_F(CpuTwins, GaussianLowPassAgreesWithTheGpuAtEveryDecimation)
{
    // Sigmas of the refinement (size / 512) from a preview block to 24 MP:
    // decimation 1, 2, 5 and the largest, 8; sizes that do not divide evenly.
    const struct
    {
        const char* photo;
        cv::Size size;
        float sigma;
    } cases[] = {
        {"coffee.png", {}, 1.17f},
        {"chelsea.png", {}, 4.2f},
        {"motorcycle_left.png", {1537, 1001}, 11.72f},
        {"hubble_deep_field.jpg", {1003, 875}, 19.0f},
        {"retina.jpg", {6000, 4000}, 11.72f},
    };
    for (const auto& c : cases) {
        const cv::Mat in = photo16(c.photo, c.size);
        const cv::Mat gpu = GLGausianBlur::lowpass(upload(in, GL_RGB16), c.sigma, true, true, 0, 2.5f, 0.5f,
                                                   GL_MIRRORED_REPEAT, nullptr)
                                .dataToMat(CV_16UC3, true);
        const cv::Mat cpu = CpuGaussianBlur::lowpass(in, c.sigma);
        ASSERT_EQ(cpu.size(), in.size());
        expectAgreement(agreement8(cpu, gpu), 0.05, 1.0,
                        std::string("lowpass ") + c.photo + " sigma " + std::to_string(c.sigma));
        EXPECT_GT(agreement8(cpu, in).meanLevels, 0.5) << "the blur changes the picture";
    }
}

TEST_F(CpuTwins, FiveByFiveLowPassAgreesWithTheGpu)
{
    const cv::Mat in = photo16("astronaut.png");
    cv::Mat inF;
    in.convertTo(inF, CV_32F, 1.0 / 65535.0);
    for (const float sigma : {0.05f, 0.4f, 1.0f, 2.0f, 3.0f}) {
        const cv::Mat gpu = GLGausianBlur::lowpass5x5(upload(in, GL_RGB16), sigma).dataToMat(CV_16UC3, true);
        cv::Mat cpu;
        CpuGaussianBlur::lowpass5x5(inF, sigma).convertTo(cpu, CV_16U, 65535.0);
        expectAgreement(agreement8(cpu, gpu), 0.02, 1.0, "5x5 sigma " + std::to_string(sigma));
    }
}
