// The CPU road's finishing stages (basic tone, split tone, grain) against the
// GPU passes they replace, on the shared photographs and one enlarged to 24
// megapixels: agreement in 8-bit levels (mean at most 0.5, no value more than
// 3 apart, or tighter where stated), in the 16-bit and the float storage the
// chain uses.
#include "seldrin/cpufinishing.h"
#include "seldrin/glbasicimageadjustment.h"
#include "seldrin/glsimplegrain.h"
#include "seldrin/glsplittone.h"
#include "seldrintest/seldrintest.h"
#include "core/testimages.h"
#include <atomic>
#include <iostream>
#include <vector>

using namespace seldrintest;

namespace {

class CpuFinishingTwins : public SeldrinGlTest
{
};

cv::Mat rgb16(const char* name, cv::Size size = cv::Size())
{
    cv::Mat m = vltest::loadPhoto(name, 3, CV_16U, 257.0);
    EXPECT_FALSE(m.empty()) << name;
    if (!m.empty() && size.area() > 0)
        cv::resize(m, m, size, 0, 0, cv::INTER_CUBIC);
    return m;
}

// A GPU result read back in the storage the CPU twin wrote.
cv::Mat readBack(const TSFbo& f, int depth)
{
    return f.dataToMat(depth == CV_16U ? CV_16UC3 : CV_32FC3, true);
}

void expectAgreement(const cv::Mat& cpu, const cv::Mat& gpu, double meanBound, double maxBound,
                     const std::string& what)
{
    const vltest::Agreement a = vltest::agreement8(cpu, gpu);
    std::cout << what << ": mean " << a.meanLevels << ", max " << a.maxLevels << " (8-bit levels)" << std::endl;
    EXPECT_LE(a.meanLevels, meanBound) << what;
    EXPECT_LE(a.maxLevels, maxBound) << what;
}

}

TEST_F(CpuFinishingTwins, BasicToneAgreesWithTheGpu)
{
    const struct
    {
        const char* photo;
        float temperature, tint, saturation, exposure, contrast, shadow, highlight, black, white;
        double maxLevels;
    } cases[] = {
        {"coffee.png", 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0},
        {"astronaut.png", 0.09f, -0.04f, 0.3f, 0.2f, 0.15f, 0.4f, -0.3f, 0.1f, 0.2f, 1.0},
        {"hubble_deep_field.jpg", -0.25f, 0.16f, -0.5f, -0.4f, -0.3f, -0.6f, 0.7f, -0.5f, -0.4f, 1.0},
        // Every slider at its end: near-black grey pixels gain twelvefold
        // and are pulled back from far beyond white, where the two roads'
        // rounding shows on about 0.1 % of the values (measured: mean 0.003,
        // largest 7.6 levels).
        {"motorcycle_left.png", 0.5f, 0.3f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 8.0},
        {"rocket.jpg", -0.8f, -0.6f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, 1.0},
    };
    for (const auto& c : cases) {
        const cv::Mat in = rgb16(c.photo);
        const TSFbo gin = TSFbo(in, GL_RGB16, true);
        TSFbo gout(gin.size(), GL_RGB16);
        GLBasicImageAdjustment::simulateLightRoom(gin, c.temperature, c.tint, c.saturation, c.exposure, c.contrast,
                                                  c.shadow, c.highlight, c.black, c.white, gout);
        const cv::Mat cpu = CpuFinishing::simulateLightRoom(in, c.temperature, c.tint, c.saturation, c.exposure,
                                                            c.contrast, c.shadow, c.highlight, c.black, c.white,
                                                            CV_16U);
        const cv::Mat gpu = readBack(gout, CV_16U);
        expectAgreement(cpu, gpu, 0.05, c.maxLevels, std::string("basic tone ") + c.photo);
        cv::Mat diff;
        cv::absdiff(cpu.reshape(1), gpu.reshape(1), diff);
        EXPECT_LE(cv::countNonZero(diff > 257), int(0.002 * double(diff.total()))) << c.photo;
    }
}

TEST_F(CpuFinishingTwins, SplitToneAgreesWithTheGpuInBothStorages)
{
    const cv::Mat in = rgb16("chelsea.png");
    cv::Mat inF;
    in.convertTo(inF, CV_32F, 1.0 / 65535.0);
    const struct
    {
        float hh, hs, sh, ss, lo, hi;
    } cases[] = {{0.1f, 0.5f, 0.6f, 0.3f, 0.2f, 0.7f}, {0.9f, 1.0f, 0.0f, 1.0f, 0.5f, 0.5f},
                 {0.33f, 0.0f, 0.66f, 0.8f, 0.0f, 1.0f}};
    for (const auto& c : cases) {
        for (const int depth : {CV_16U, CV_32F}) {
            const cv::Mat& src = depth == CV_16U ? in : inF;
            const TSFbo g = GLSplitTone::dualTone(TSFbo(src, depth == CV_16U ? GL_RGB16 : GL_RGB32F, true), c.hh,
                                                  c.hs, c.sh, c.ss, c.lo, c.hi);
            const cv::Mat cpu = CpuFinishing::dualTone(src, c.hh, c.hs, c.sh, c.ss, c.lo, c.hi, depth);
            expectAgreement(cpu, readBack(g, depth), 0.05, 1.0,
                            "split tone " + std::to_string(c.hh) + (depth == CV_16U ? " 16-bit" : " float"));
        }
    }
}

TEST_F(CpuFinishingTwins, GrainIsTheGpuPatternAtEverySizeAndScale)
{
    // The noise is a function of the pixel's place: the CPU draws the same
    // pattern, which a different generator could not match within a level.
    const struct
    {
        const char* photo;
        cv::Size size;
        float grainSize, strength, randomizer, scale;
        bool lumOnly;
    } cases[] = {
        {"coffee.png", {}, 2.0f, 0.5f, 0.5f, 1.0f, true},
        {"astronaut.png", {}, 1.0f, 0.3f, 0.5f, 1.0f, false},
        {"motorcycle_left.png", {}, 4.0f, 0.5f, 0.37f, 0.5f, false},
        {"retina.jpg", {}, 12.0f, 0.2f, 0.5f, 0.25f, true},
        {"hubble_deep_field.jpg", {6000, 4000}, 2.0f, 0.5f, 0.5f, 1.0f, true},
    };
    for (const auto& c : cases) {
        const cv::Mat in = rgb16(c.photo, c.size);
        TSFbo gin(in, GL_RGB16, true);
        gin.setScale(c.scale);
        const TSFbo g = GLSimpleGrain::simpleGrain(gin, c.grainSize, c.strength, c.randomizer, c.lumOnly);
        const cv::Mat cpu =
            CpuFinishing::simpleGrain(in, c.grainSize, c.strength, c.randomizer, c.lumOnly, c.scale, CV_16U);
        const cv::Mat gpu = readBack(g, CV_16U);
        const std::string what = std::string("grain ") + c.photo + " size " + std::to_string(c.grainSize);
        // Measured: mean at most 0.001, largest 1.2 levels.
        expectAgreement(cpu, gpu, 0.05, 3.0, what);
        EXPECT_GT(vltest::agreement8(cpu, in).meanLevels, 0.5) << what << ": the grain shows";
    }
    // Strength 0 is the picture itself; another randomizer another pattern.
    const cv::Mat in = rgb16("coffee.png");
    EXPECT_EQ(vltest::maxAbsDiff(CpuFinishing::simpleGrain(in, 2.0f, 0.0f, 0.5f, true, 1.0f, CV_16U), in), 0.0);
    EXPECT_GT(vltest::agreement8(CpuFinishing::simpleGrain(in, 2.0f, 0.5f, 0.5f, true, 1.0f, CV_16U),
                                 CpuFinishing::simpleGrain(in, 2.0f, 0.5f, 0.1f, true, 1.0f, CV_16U))
                  .meanLevels,
              0.5);
}

// The grain's noise is kept from one image to the next of the same size and
// settings: a call right after one that differs in a single setting the
// noise follows gives the bits of the same call after an unrelated one.
TEST(CpuFinishingGrain, AKeptNoiseGivesTheBitsOfAFreshOne)
{
    const cv::Mat wide = rgb16("astronaut.png", {301, 77});
    const cv::Mat tall = rgb16("astronaut.png", {77, 301});
    const cv::Mat narrower = rgb16("astronaut.png", {300, 77});
    const cv::Mat unrelated = rgb16("coffee.png", {64, 48});
    struct Call
    {
        const cv::Mat* in;
        float grainSize, strength, randomizer, scale;
        bool lumOnly;
    };
    auto grain = [](const Call& k) {
        return CpuFinishing::simpleGrain(*k.in, k.grainSize, k.strength, k.randomizer, k.lumOnly, k.scale, CV_16U);
    };
    const Call base{&wide, 2.0f, 0.5f, 0.5f, 1.0f, false};
    const struct
    {
        const char* what;
        Call call;
    } variants[] = {
        {"the same", base},
        {"grain size", {&wide, 3.0f, 0.5f, 0.5f, 1.0f, false}},
        {"strength", {&wide, 2.0f, 0.3f, 0.5f, 1.0f, false}},
        {"randomizer", {&wide, 2.0f, 0.5f, 0.37f, 1.0f, false}},
        {"image scale", {&wide, 2.0f, 0.5f, 0.5f, 0.5f, false}},
        {"luminance only", {&wide, 2.0f, 0.5f, 0.5f, 1.0f, true}},
        {"width and height swapped", {&tall, 2.0f, 0.5f, 0.5f, 1.0f, false}},
        {"width", {&narrower, 2.0f, 0.5f, 0.5f, 1.0f, false}},
    };
    for (const auto& v : variants) {
        grain(base);
        const cv::Mat afterBase = grain(v.call);
        grain({&unrelated, 5.0f, 0.5f, 0.9f, 1.0f, true});
        const cv::Mat fresh = grain(v.call);
        EXPECT_EQ(vltest::maxAbsDiff(afterBase, fresh), 0.0) << v.what;
        // The noise itself is kept, the strength applied after it.
        if (v.call.strength != base.strength)
            EXPECT_GT(vltest::maxAbsDiff(afterBase, grain(base)), 0.0) << v.what;
    }
}

TEST_F(CpuFinishingTwins, EveryStageAgreesOnImagesOfAnyWidth)
{
    // The CPU runs pixels in groups of four and the grain blur reaches two
    // pixels past each edge: widths below, at and past a group, and rows
    // shorter than the blur, give the GPU's picture as well.
    const cv::Size sizes[] = {{1, 1}, {3, 2}, {4, 5}, {5, 7}, {2, 9}, {1002, 18}};
    for (const cv::Size& size : sizes) {
        cv::Mat in;
        cv::resize(rgb16("astronaut.png"), in, size, 0, 0, cv::INTER_AREA);
        const TSFbo gin = TSFbo(in, GL_RGB16, true);
        const std::string where = std::to_string(size.width) + " x " + std::to_string(size.height);

        TSFbo toned(gin.size(), GL_RGB16);
        GLBasicImageAdjustment::simulateLightRoom(gin, 0.09f, -0.04f, 0.3f, 0.2f, 0.15f, 0.4f, -0.3f, 0.1f, 0.2f,
                                                  toned);
        expectAgreement(CpuFinishing::simulateLightRoom(in, 0.09f, -0.04f, 0.3f, 0.2f, 0.15f, 0.4f, -0.3f, 0.1f,
                                                        0.2f, CV_16U),
                        readBack(toned, CV_16U), 0.05, 1.0, "basic tone " + where);

        const TSFbo split = GLSplitTone::dualTone(gin, 0.1f, 0.5f, 0.6f, 0.3f, 0.2f, 0.7f);
        expectAgreement(CpuFinishing::dualTone(in, 0.1f, 0.5f, 0.6f, 0.3f, 0.2f, 0.7f, CV_16U),
                        readBack(split, CV_16U), 0.05, 1.0, "split tone " + where);

        const TSFbo grain = GLSimpleGrain::simpleGrain(gin, 2.0f, 0.5f, 0.5f, false);
        expectAgreement(CpuFinishing::simpleGrain(in, 2.0f, 0.5f, 0.5f, false, 1.0f, CV_16U),
                        readBack(grain, CV_16U), 0.5, 3.0, "grain " + where);
    }
}

// The finishing in one pass gives, bit for bit, what the stage functions
// give one after another, on images of odd sizes (groups cut short, rows
// shorter than the blur): in 16-bit steps after each stage (tone first, as
// before the suppression) and in floats (after it, rounded into 16 bits at
// the end, as cv::Mat::convertTo rounds), with the grain blurred or too
// narrow to blur; a row's finisher sees every row once and what it changes
// stays.
TEST(CpuFinishingOnePass, GivesTheStagesOneAfterAnotherBitForBit)
{
    const CpuFinishing::Tone tone{0.09f, -0.04f, 0.3f, 0.2f, 0.15f, 0.4f, -0.3f, 0.1f, 0.2f};
    const CpuFinishing::Split split{0.1f, 0.5f, 0.6f, 0.3f, 0.2f, 0.7f};
    const CpuFinishing::Grain blurred{2.0f, 0.5f, 0.5f, false, 1.0f};
    const CpuFinishing::Grain narrow{0.3f, 0.4f, 0.5f, true, 0.5f};
    const CpuFinishing::Grain none{2.0f, 0.0f, 0.5f, true, 1.0f};
    const struct
    {
        const char* what;
        const CpuFinishing::Tone* tone;
        const CpuFinishing::Split* split;
        const CpuFinishing::Grain* grain;
        bool steps16;
    } plans[] = {
        {"every stage, 16-bit steps", &tone, &split, &blurred, true},
        {"tone alone", &tone, nullptr, nullptr, true},
        {"tone and a grain too narrow to blur", &tone, nullptr, &narrow, true},
        {"tone and a grain of strength 0", &tone, &split, &none, true},
        {"split tone and grain in floats", nullptr, &split, &blurred, false},
        {"a narrow grain in floats", nullptr, nullptr, &narrow, false},
        {"floats rounded alone", nullptr, nullptr, nullptr, false},
    };
    const cv::Size sizes[] = {{1, 1}, {3, 2}, {5, 7}, {17, 9}, {37, 53}, {1002, 18}};
    for (const cv::Size& size : sizes) {
        cv::Mat in16, inF;
        cv::resize(rgb16("astronaut.png"), in16, size, 0, 0, cv::INTER_AREA);
        // Floats past both ends, as the suppression's filter leaves them.
        in16.convertTo(inF, CV_32F, 1.2 / 65535.0, -0.1);
        for (const auto& p : plans) {
            const std::string what = std::string(p.what) + " at " + std::to_string(size.width) + " x " +
                                     std::to_string(size.height);
            cv::Mat expected = p.steps16 ? in16 : inF;
            const int depth = p.steps16 ? CV_16U : CV_32F;
            if (p.tone) {
                const CpuFinishing::Tone& t = *p.tone;
                expected = CpuFinishing::simulateLightRoom(expected, t.temperature, t.tint, t.saturation, t.exposure,
                                                           t.contrast, t.shadow, t.highlight, t.black, t.white,
                                                           CV_16U);
            }
            if (p.split) {
                const CpuFinishing::Split& s = *p.split;
                expected = CpuFinishing::dualTone(expected, s.highlightHue, s.highlightStrength, s.shadowHue,
                                                  s.shadowStrength, s.lowThreshold, s.highThreshold, depth);
            }
            if (p.grain) {
                const CpuFinishing::Grain& g = *p.grain;
                expected = CpuFinishing::simpleGrain(expected, g.grainSize, g.strength, g.randomizer,
                                                     g.luminanceOnly, g.scale, depth);
            }
            if (expected.depth() != CV_16U)
                expected.convertTo(expected, CV_16U, 65535.0);
            // Rows as the chain hands them over: 16-bit steps k as k / 65535
            // products, or the floats themselves.
            const cv::Mat& source = p.steps16 ? in16 : inF;
            const CpuFinishing::RowReader rows = [&source](int y, float* rgb) {
                for (int x = 0; x < source.cols * 3; ++x)
                    rgb[x] = source.depth() == CV_16U ? float(source.ptr<ushort>(y)[x]) * (1.0f / 65535.0f)
                                                     : source.ptr<float>(y)[x];
            };
            std::vector<std::atomic<int>> seen(size_t(size.height));
            const CpuFinishing::RowDone done = [&seen, &size](int y, ushort* rgb) {
                ++seen[size_t(y)];
                rgb[3 * size.width - 1] ^= 1;
            };
            CpuFinishing::Stages stages;
            stages.tone = p.tone;
            stages.split = p.split;
            stages.grain = p.grain;
            stages.steps16 = p.steps16;
            const cv::Mat plain = CpuFinishing::finish(size, stages, rows);
            ASSERT_EQ(plain.type(), CV_16UC3) << what;
            EXPECT_EQ(vltest::maxAbsDiff(plain, expected), 0.0) << what;
            cv::Mat marked = CpuFinishing::finish(size, stages, rows, done);
            for (int y = 0; y < size.height; ++y) {
                EXPECT_EQ(seen[size_t(y)].load(), 1) << what << ": row " << y;
                marked.ptr<ushort>(y)[3 * size.width - 1] ^= 1;
            }
            EXPECT_EQ(vltest::maxAbsDiff(marked, expected), 0.0) << what << ": with a row finisher";
            if (p.steps16) {
                // The 16-bit image itself, read without a reader.
                const cv::Mat direct = CpuFinishing::finish(in16, stages);
                ASSERT_EQ(direct.type(), CV_16UC3) << what;
                EXPECT_EQ(vltest::maxAbsDiff(direct, expected), 0.0) << what << ": from the 16-bit image";
            }
        }
        // The tone stage as a reader: its rows are simulateLightRoom's 16 bits
        // read back as k / 65535 products.
        const cv::Mat toned = CpuFinishing::simulateLightRoom(in16, tone.temperature, tone.tint, tone.saturation,
                                                              tone.exposure, tone.contrast, tone.shadow,
                                                              tone.highlight, tone.black, tone.white, CV_16U);
        const CpuFinishing::RowReader reader =
            CpuFinishing::toned(tone, size.width, [&in16](int y, float* rgb) {
                for (int x = 0; x < in16.cols * 3; ++x)
                    rgb[x] = float(in16.ptr<ushort>(y)[x]) * (1.0f / 65535.0f);
            });
        std::vector<float> row(size_t(3 * size.width));
        for (int y = 0; y < size.height; ++y) {
            reader(y, row.data());
            for (int x = 0; x < 3 * size.width; ++x)
                ASSERT_EQ(row[size_t(x)], float(toned.ptr<ushort>(y)[x]) * (1.0f / 65535.0f))
                    << "toned row " << y << " at " << x;
        }
    }
}
