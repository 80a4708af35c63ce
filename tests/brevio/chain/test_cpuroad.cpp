// The CPU road of the chain's contrast and detail stages against their GPU
// forms, on the shared photographs and on a block of a photograph enlarged to
// 24 megapixels (what a full-size save hands the chain): at most half an
// 8-bit level apart on average and no value more than three levels apart.
// Then the whole chain on both roads, which must agree as closely.
#include "Brevio/breviochain.h"
#include "Brevio/breviocpu.h"
#include "breviotest/finishingpasses.h"
#include "corvane/cacheram.h"
#include "chaintestsupport.h"
#include "core/messagelog.h"
#include "core/testimages.h"
#include "corvane/tprocessingengine.h"
#include <opencv2/imgproc.hpp>

namespace {

struct Agreement
{
    double mean8 = 0;  // mean absolute difference in 8-bit levels
    double max8 = 0;   // largest one
    double over3 = 0;  // share of values more than 3 levels apart
};

Agreement agreement(const cv::Mat& a16, const cv::Mat& b16)
{
    cv::Mat d;
    cv::absdiff(a16, b16, d);
    d = d.reshape(1);
    Agreement r;
    r.mean8 = cv::mean(d)[0] / 257.0;
    double mx = 0;
    cv::minMaxLoc(d, nullptr, &mx);
    r.max8 = mx / 257.0;
    r.over3 = double(cv::countNonZero(d > 3 * 257)) / double(d.total());
    return r;
}

struct Picture
{
    std::string what;
    cv::Mat rgb16;
};

// One stage's two roads within the bounds, and the stage visible at all.
// shareOver3: the share of values allowed more than 3 levels apart (see the
// detail stage).
void expectAgreement(const char* stage, const Picture& p, const char* setting, const cv::Mat& gpu, const cv::Mat& cpu,
                     double shareOver3 = 0.0)
{
    const Agreement a = agreement(gpu, cpu);
    std::printf("%-8s %-22s %-40s mean %.3f max %.2f over 3: %.5f%% (8-bit levels)\n", stage, p.what.c_str(), setting,
                a.mean8, a.max8, a.over3 * 100.0);
    EXPECT_LE(a.mean8, 0.1);
    if (shareOver3 == 0.0)
        EXPECT_LE(a.max8, 3.0);
    else
        EXPECT_LE(a.over3, shareOver3);
    EXPECT_GT(agreement(gpu, p.rgb16).max8, 10.0) << "the stage changed the picture";
}

// Every shared photograph at 16 bits, and the middle 1536 x 1536 block of one
// enlarged to 6000 x 4000.
std::vector<Picture> pictures()
{
    std::vector<Picture> out;
    for (const char* name : {"astronaut.png", "chelsea.png", "coffee.png", "hubble_deep_field.jpg",
                             "motorcycle_left.png", "retina.jpg", "rocket.jpg"}) {
        const cv::Mat m = vltest::loadPhoto(name, 3, CV_16U, 257.0);
        EXPECT_FALSE(m.empty()) << name;
        if (!m.empty())
            out.push_back({name, m});
    }
    const cv::Mat m = vltest::loadPhoto("motorcycle_left.png", 3, CV_16U, 257.0);
    if (!m.empty()) {
        cv::Mat big;
        cv::resize(m, big, cv::Size(6000, 4000), 0, 0, cv::INTER_CUBIC);
        out.push_back({"24 MP block", big(cv::Rect(2232, 1232, 1536, 1536)).clone()});
    }
    return out;
}

class CpuRoad : public ChainScene
{
protected:
    void SetUp() override
    {
        ChainScene::SetUp();
        // The processing thread probes the renderer, and decides the road,
        // when it makes its first worker.
        readyEffect(TSMat(cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(30000))));
        m_savedRequest = qgetenv(TProcessingEngine::environmentVariable());
        m_savedRoad = TProcessingEngine::road();
    }
    // The program's own road again for the tests that follow.
    void TearDown() override
    {
        useRoad(m_savedRequest.constData());
        ASSERT_EQ(TProcessingEngine::road(), m_savedRoad);
    }

    // Both roads in one process: the environment's request, decided again.
    static void useRoad(const char* road)
    {
        if (*road)
            qputenv(TProcessingEngine::environmentVariable(), road);
        else
            qunsetenv(TProcessingEngine::environmentVariable());
        vltest::MessageLog quiet;
        TProcessingEngine::configure(TProcessingEngine::renderer());
    }

    QByteArray m_savedRequest;
    TProcessingEngine::Road m_savedRoad = TProcessingEngine::Gpu;

    // One stage of a probe on both roads, as 16-bit colour: gpu(TSFbo&) and
    // cpu(cv::Mat&) run with the effect's state at preview zoom 1.
    template <typename Gpu, typename Cpu>
    static std::pair<cv::Mat, cv::Mat> bothRoads(Brevio& effect, const cv::Mat& rgb16, Gpu gpu, Cpu cpu)
    {
        ChainProbe* probe = probeOf(effect);
        QVariantMap state = effect.getState();
        state.insert(QStringLiteral("procMode"), QStringLiteral("PREVIEW"));
        state.insert(QStringLiteral("previewZoom"), 1.0f);
        const TSMat input(rgb16);
        cv::Mat g, c;
        onThread([&] {
            probe->setStateData(state);
            probe->m_preprocedInput = input;
            TSFbo w(input, GL_RGB16);
            w.setScale(1.0f);
            gpu(*probe, w);
            g = w.dataToMat(CV_16UC3, true);
            cv::Mat f;
            rgb16.convertTo(f, CV_32F, 1.0 / 65535.0);
            cpu(*probe, f);
            f.convertTo(c, CV_16U, 65535.0);
        });
        return {g, c};
    }
};

struct ContrastCase
{
    const char* what;
    float micro, low, medium, high; // slider values (the stage gets them squared, sign kept)
    int regions;
};

const ContrastCase kContrast[] = {
    {"all bands up, micro sharpening", 0.6f, 0.5f, 0.4f, 0.5f, 12},
    {"flattened, coarse pyramid", -0.5f, -0.6f, -0.3f, -0.4f, 48},
    {"strong mixed", 1.0f, -1.0f, 1.0f, 1.0f, 3},
};

}

// Every setting on the enlarged block; on the photographs one setting each
// in turn (the GPU stage is what takes the time here).
TEST_F(CpuRoad, ContrastStageAgreesWithTheGpuStage)
{
    const std::vector<Picture> all = pictures();
    for (size_t i = 0; i < all.size(); ++i) {
        const Picture& p = all[i];
        auto effect = readyEffect(TSMat(p.rgb16));
        for (size_t c = 0; c < std::size(kContrast); ++c) {
            const ContrastCase& k = kContrast[c];
            if (i + 1 < all.size() && c != i % std::size(kContrast))
                continue;
            SCOPED_TRACE(p.what + " / " + k.what);
            auto pc = [](float v) { return TEBaseWorker::powCurve(v, 2); };
            const auto [gpu, cpu] = bothRoads(
                *effect, p.rgb16,
                [&](ChainProbe& w, TSFbo& img) {
                    w.precisionContrast(img, 0, 0, 0, pc(k.micro), pc(k.low), pc(k.medium), pc(k.high), k.regions);
                },
                [&](ChainProbe& w, cv::Mat& img) {
                    w.precisionContrastCpu(img, 0, 0, 0, pc(k.micro), pc(k.low), pc(k.medium), pc(k.high),
                                           k.regions);
                });
            expectAgreement("contrast", p, k.what, gpu, cpu);
        }
    }
}

// The detail stage reads its bands from the luminance rounded to 8 bits, and
// its curves raise a one-level difference of a band in flat areas to many
// levels. The GPU's texture reads put the 16-bit luminance one step off the
// exact value at about 1 % of the pixels, so where that step crosses an
// 8-bit boundary (1 in 257 of those) the two roads' bands differ by a level:
// isolated pixels (measured: at most 0.035 % of the values on the shared
// photographs), which no rounding on the CPU can follow. The mean stays far
// below a tenth of a level.
constexpr double kDetailShareOver3 = 5e-4;

struct DetailCase
{
    const char* what;
    float detailSmall, dboostSmall, detailMedium, dboostMedium, detailLarge, dboostLarge, deblur, black, white;
};

const DetailCase kDetail[] = {
    {"mixed bands, deblur, black and white", 0.6f, 0.5f, -0.4f, 0.3f, 0.3f, -0.2f, 0.3f, 0.3f, -0.2f},
    {"every band boosted", 1, 1, 0.8f, 1, 0.6f, 1, 0, 0, 0},
    {"flattened, strong deblur", -1, -1, -0.7f, -1, -0.5f, -1, 1.0f, -0.8f, 0.9f},
};

TEST_F(CpuRoad, DetailStageAgreesWithTheGpuStage)
{
    for (const Picture& p : pictures()) {
        auto effect = readyEffect(TSMat(p.rgb16));
        for (const DetailCase& k : kDetail) {
            SCOPED_TRACE(p.what + " / " + k.what);
            const BrevioChain::DetailUniforms u =
                BrevioChain::detailUniforms(k.detailSmall, k.dboostSmall, k.detailMedium, k.dboostMedium,
                                            k.detailLarge, k.dboostLarge, k.black, k.white);
            ASSERT_TRUE(effect->setProperty("black", k.black));
            ASSERT_TRUE(effect->setProperty("white", k.white));
            const auto [gpu, cpu] = bothRoads(
                *effect, p.rgb16,
                [&](ChainProbe& w, TSFbo& img) {
                    w.precisionDetails(img, u, k.deblur);
                },
                [&](ChainProbe& w, cv::Mat& img) {
                    w.precisionDetailsCpu(img, 1.0f, u, k.deblur);
                });
            expectAgreement("detail", p, k.what, gpu, cpu, kDetailShareOver3);
        }
    }
}

// The chain itself picks the road from the one place that decides it, and
// both roads give the same picture, previews and full-size requests alike.
TEST_F(CpuRoad, ChainTakesTheConfiguredRoadAndBothAgree)
{
    const cv::Mat rgb = photoCrop16("rocket.jpg", cv::Size(480, 360));
    const TSMat input(rgb);
    auto effect = readyEffect(input);
    for (auto [key, value] : {std::pair<const char*, float>{"contrast_low", 0.5f}, {"contrast_micro", 0.4f},
                              {"detailSmall", 0.6f}, {"deblur", 0.3f}, {"black", 0.2f}}) {
        ASSERT_TRUE(effect->setProperty(key, value)) << key;
    }
    TSMat out[2][2]; // [road][preview, full size]
    for (int road = 0; road < 2; ++road) {
        useRoad(road == 0 ? "gpu" : "cpu");
        ASSERT_EQ(TProcessingEngine::cpuRoad(), road == 1);
        for (int full = 0; full < 2; ++full) {
            CacheRAM::clear();
            vltest::MessageLog log;
            out[road][full] = runChain(*effect, input, input,
                                       full ? QStringLiteral("OUTPUT") : QStringLiteral("PREVIEW"));
            EXPECT_EQ(log.count("precisionContrastCpu()"), road) << "road " << road;
            EXPECT_EQ(log.count("precisionDetailsCpu()"), road) << "road " << road;
            EXPECT_EQ(log.count("[1] processing"), 1);
            EXPECT_EQ(log.count("[2] processing"), 1);
            ASSERT_EQ(out[road][full].mat().type(), CV_16UC3);
        }
        EXPECT_EQ(vltest::maxAbsDiff(out[road][0].mat(), out[road][1].mat()), 0.0) << "preview equals saved output";
    }
    expectAgreement("chain", {"rocket.jpg crop", rgb}, "GPU road against CPU road", out[0][0].mat(),
                    out[1][0].mat(), kDetailShareOver3);
    EXPECT_EQ(out[0][0].uid(), out[1][0].uid()) << "one key for both roads";

    // A preview's cached stage is the same for both roads: the CPU road reads
    // what it stored as the GPU road would.
    CacheRAM::clear();
    const TSMat first = runChain(*effect, input, input);
    vltest::MessageLog log;
    const TSMat second = runChain(*effect, input, input);
    EXPECT_EQ(log.count("Found cached one"), 2);
    EXPECT_EQ(vltest::maxAbsDiff(first.mat(), second.mat()), 0.0);
}


// A move reuses what the cached stages before it made: a detail move the
// smoothed bands of the same input, a move after the detail stage its result.
// The picture is the one a preview from nothing gives; a move of the contrast
// before the detail stage, or a save, smooths anew.
TEST_F(CpuRoad, MovesReuseWhatTheirInputLeftAndEqualAFreshPreview)
{
    useRoad("cpu");
    const cv::Mat rgb = photoCrop16("coffee.png", cv::Size(600, 400));
    const TSMat input(rgb);
    auto effect = readyEffect(input);
    ASSERT_TRUE(effect->setProperty("contrast_low", 0.4f));
    ASSERT_TRUE(effect->setProperty("detailSmall", 0.3f));
    CacheRAM::clear();
    runChain(*effect, input, input);
    const struct
    {
        const char* key;
        float value;
        int reused;  // times the bands come from the cache
        int details; // times the detail stage runs
    } moves[] = {
        {"detailSmall", 0.7f, 1, 1},  {"dboostMedium", -0.4f, 1, 1}, {"deblur", 0.5f, 1, 1},
        {"brightness", 0.3f, 0, 0},   {"contrast_low", 0.2f, 0, 1},  {"detailLarge", 0.6f, 1, 1},
        {"contrast_low", 0.4f, 0, 1}, {"saturation", -0.2f, 0, 0},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(std::string(m.key) + " " + std::to_string(m.value));
        ASSERT_TRUE(effect->setProperty(m.key, m.value));
        vltest::MessageLog log;
        const TSMat moved = runChain(*effect, input, input);
        EXPECT_EQ(log.count("bands found cached"), m.reused);
        EXPECT_EQ(log.count("[2] processing"), m.details);
        // The preview from nothing leaves what the next move finds.
        CacheRAM::clear();
        const TSMat fresh = runChain(*effect, input, input);
        EXPECT_EQ(vltest::maxAbsDiff(moved.mat(), fresh.mat()), 0.0) << "the same picture as from nothing";
    }
    vltest::MessageLog log;
    const TSMat saved = runChain(*effect, input, input, QStringLiteral("OUTPUT"));
    EXPECT_EQ(log.count("bands found cached"), 0);
    CacheRAM::clear();
    EXPECT_EQ(vltest::maxAbsDiff(saved.mat(), runChain(*effect, input, input).mat()), 0.0)
        << "preview equals saved output";
}


// Basic tone with the artefact suppression, split tone, grain and opacity on
// both roads (the costly stages at their defaults, so these alone differ):
// the same picture within the agreement bounds, previews equal to saves.
TEST_F(CpuRoad, FinishingStagesAgreeOnBothRoads)
{
    const struct
    {
        const char* photo;
        cv::Size size;
    } photos[] = {{"coffee.png", {600, 400}}, {"retina.jpg", {1400, 1000}}};
    const std::pair<const char*, float> sliders[] = {
        {"temperature", 0.3f}, {"tint", -0.2f},       {"saturation", 0.25f}, {"brightness", 0.15f},
        {"contrast", 0.2f},    {"shadow", 0.3f},      {"highlight", -0.25f}, {"black", 0.1f},
        {"white", -0.1f},      {"denoise", 0.4f},     {"hlSat", 0.5f},       {"sdSat", 0.4f},
        {"midPoint", 0.2f},    {"filmgrain_strength", 0.6f}, {"opacity", 0.8f}};
    for (const auto& p : photos) {
        const cv::Mat rgb = photoCrop16(p.photo, p.size);
        const TSMat input(rgb);
        auto effect = readyEffect(input);
        for (const auto& [key, value] : sliders)
            ASSERT_TRUE(effect->setProperty(key, value)) << key;
        TSMat out[2][2]; // [road][preview, full size]
        for (int road = 0; road < 2; ++road) {
            useRoad(road == 0 ? "gpu" : "cpu");
            for (int full = 0; full < 2; ++full) {
                CacheRAM::clear();
                out[road][full] = runChain(*effect, input, input,
                                           full ? QStringLiteral("OUTPUT") : QStringLiteral("PREVIEW"));
                ASSERT_EQ(out[road][full].mat().type(), CV_16UC3);
            }
            EXPECT_EQ(vltest::maxAbsDiff(out[road][0].mat(), out[road][1].mat()), 0.0)
                << p.photo << " road " << road << ": preview equals saved output";
        }
        const vltest::Agreement a = vltest::agreement8(out[1][0].mat(), out[0][0].mat());
        std::cout << "finishing " << p.photo << " " << p.size.width << "x" << p.size.height
                  << " CPU against GPU road: mean " << a.meanLevels << ", max " << a.maxLevels << " (8-bit levels)"
                  << std::endl;
        EXPECT_LE(a.meanLevels, 0.5) << p.photo;
        EXPECT_LE(a.maxLevels, 3.0) << p.photo;
        EXPECT_GT(vltest::agreement8(out[1][0].mat(), rgb).meanLevels, 2.0) << "the stages change the picture";
    }
}

// The CPU road's finishing runs in one pass over memory (the tone stage
// inside the suppression's statistics, the rest as the filter's result rows
// come out) and gives, bit for bit, what its stages give as separate passes
// over the whole image, on odd sizes, with and without the suppression, from
// the working image's float and 16-bit forms, with and without the fade.
TEST_F(CpuRoad, FinishingInOnePassIsTheStagesAsSeparatePassesBitForBit)
{
    QVariantMap sliders{{"temperature", 0.3f}, {"tint", -0.2f},     {"saturation", 0.25f}, {"brightness", 0.15f},
                        {"contrast", 0.2f},    {"shadow", 0.3f},    {"highlight", -0.25f}, {"black", 0.1f},
                        {"white", -0.1f},      {"denoise", 0.4f},   {"hlSat", 0.5f},       {"sdSat", 0.4f},
                        {"midPoint", 0.2f},    {"filmgrain_strength", 0.6f}, {"opacity", 0.8f}};
    const cv::Size sizes[] = {{1, 1}, {7, 3}, {37, 53}, {301, 77}, {1002, 18}};
    for (const cv::Size& size : sizes) {
        cv::Mat guide, before;
        cv::resize(vltest::loadPhoto("coffee.png", 3, CV_16U, 257.0), guide, size, 0, 0, cv::INTER_AREA);
        cv::resize(vltest::loadPhoto("astronaut.png", 3, CV_16U, 257.0), before, size, 0, 0, cv::INTER_AREA);
        cv::Mat image16;
        guide.convertTo(image16, CV_16U, 0.9, 3000.0);
        const cv::Mat imageF = BrevioCpu::toFloat(image16);
        for (const bool suppressionOn : {false, true}) {
            for (const float opacity : {1.0f, 0.8f}) {
                sliders["opacity"] = opacity;
                const BrevioChain::Settings s = BrevioChain::settings(sliders, false, false);
                const BrevioChain::Suppression suppression = BrevioChain::suppression(s.tone.denoise, 0.5f, 1800);
                const BrevioChain::Suppression* sup = suppressionOn ? &suppression : nullptr;
                const std::string what = std::to_string(size.width) + " x " + std::to_string(size.height) +
                                         (suppressionOn ? ", suppression" : "") + ", opacity " +
                                         std::to_string(opacity);
                const cv::Mat expected = vltest::finishingInPasses(image16, guide, sup, s, 0.5f, before);
                EXPECT_EQ(vltest::maxAbsDiff(BrevioCpu::finish(image16, guide, sup, s, 0.5f, before), expected), 0.0)
                    << what << " from 16 bits";
                EXPECT_EQ(vltest::maxAbsDiff(BrevioCpu::finish(imageF, guide, sup, s, 0.5f, before), expected), 0.0)
                    << what << " from floats";
            }
        }
    }
}
