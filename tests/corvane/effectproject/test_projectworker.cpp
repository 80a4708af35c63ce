// The project worker's pre-processing chain on the real processing thread:
// crop and rotation against OpenCV, the correction cache and the tools,
// healing with the original in the input view, the input's alpha, inputs
// the raw and healing steps do not take, and the lens steps with set values.
#include "corvane/cacheram.h"
#include "imageio/lensfuntestsupport.h"
#include "corvane/imageio/tlensfun.h"
#include "corvane/imageio/trawpreproc.h"
#include "projecttestsupport.h"
#include "server/servertestsupport.h"
#include "corvane/teffectroicorrection.h"
#include "core/testimages.h"
#include "corvane/timpserver.h"
#include "corvane/timpserverthread.h"
#include <opencv2/imgproc.hpp>

namespace {

struct Crop
{
    float rot = 0;
    QPointF offset;
    QSizeF size{1, 1};
    float scale = 1;
};

void setCrop(TEffectProject& p, const Crop& c)
{
    p.setcropRotation(c.rot);
    p.setcropCenterOffset(c.offset);
    p.setcropSize(c.size);
    p.setcropScale(c.scale);
}

// The crop as OpenCV computes it: rotation about the offset centre, the
// crop's centre moved to the middle of the output.
cv::Mat expectedCrop(const cv::Mat& in, const Crop& c)
{
    const int W = in.cols, H = in.rows;
    const int w = int(std::floor(W * c.size.width() + 0.5)), h = int(std::floor(H * c.size.height() + 0.5));
    const double ox = float(c.offset.x()), oy = float(c.offset.y());
    // The centre in float, as the crop defines it.
    const cv::Point2f centre((float(ox) + 0.5f) * float(W), (float(oy) + 0.5f) * float(H));
    cv::Mat M = cv::getRotationMatrix2D(centre, c.rot, c.scale);
    M.at<double>(0, 2) -= (W - w) * 0.5 + ox * W;
    M.at<double>(1, 2) -= (H - h) * 0.5 + oy * H;
    cv::Mat out;
    cv::warpAffine(in, out, M, cv::Size(w, h), cv::INTER_CUBIC, cv::BORDER_REFLECT_101);
    return out;
}

int runs(ProjectProbe* probe)
{
    int n = 0;
    QMetaObject::invokeMethod(TImpServer::impThread(), [&] { n = probe->correctionRuns(); },
                              Qt::BlockingQueuedConnection);
    return n;
}

void healStroke(TEffectProject& p)
{
    p.healingStrokeStart(0.04f);
    for (int i = 0; i <= 4; ++i)
        p.healingStrokeAddPoint(QPointF(0.45 + 0.02 * i, 0.5));
}

}



TEST_F(ProjectScene, CropAndRotationEqualOpenCVsWarp)
{
    auto project = readyProject();
    ProjectProbe* probe = probeOf(*project);
    const cv::Mat pixels = photo16("motorcycle_left.png");
    const TSMat input(pixels);
    project->setInput(input);
    struct Case
    {
        const char* what;
        Crop crop;
        bool warps;
    };
    const Case cases[] = {
        {"rotation below a tenth of a degree", {0.05f, {}, {1, 1}, 1}, false},
        {"a tenth of a degree", {0.1f, {}, {1, 1}, 1}, true},
        {"scale alone", {0, {}, {1, 1}, 1.25f}, true},
        {"crop, offset, rotation and scale", {-7.5f, {0.1, -0.05}, {0.6, 0.7}, 1.1f}, true},
        {"crop alone", {0, {}, {0.5, 0.25}, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setCrop(*project, c.crop);
        const TSMat out = preProcess(probe, *project);
        if (!c.warps) {
            EXPECT_EQ(out.mat().data, pixels.data) << "the input itself";
            continue;
        }
        const cv::Mat expected = expectedCrop(pixels, c.crop);
        ASSERT_EQ(out.width(), expected.cols);
        ASSERT_EQ(out.height(), expected.rows);
        EXPECT_EQ(vltest::maxAbsDiff(out.mat(), expected), 0.0);
    }
}

TEST_F(ProjectScene, PerspectiveComesBeforeTheCrop)
{
    auto project = readyProject();
    ProjectProbe* probe = probeOf(*project);
    const cv::Mat pixels = photo16("rocket.jpg");
    project->setInput(TSMat(pixels));
    project->setpvertical(0.4f);
    project->setphorizontal(-0.3f);
    const Crop crop{2.5f, {0.02, 0}, {0.7, 0.8}, 1};
    setCrop(*project, crop);
    const TSMat out = preProcess(probe, *project);
    const TSMat keystone = TEffectROICorrection::perspectiveDistort(TSMat(pixels), project->params());
    ASSERT_GT(vltest::maxAbsDiff(keystone.mat(), pixels), 0.0);
    EXPECT_EQ(vltest::maxAbsDiff(out.mat(), expectedCrop(keystone.mat(), crop)), 0.0);
}

TEST_F(ProjectScene, CorrectionsRunOncePerParameterSet)
{
    auto project = readyProject();
    ProjectProbe* probe = probeOf(*project);
    const TSMat input(photo16("chelsea.png"));
    project->setInput(input);
    setCrop(*project, {2.0f, {}, {0.5, 0.5}, 1});
    const QVariantMap none{{"activeTool", 0}}, lens{{"activeTool", 2}}, crop{{"activeTool", 3}};

    const TSMat first = preProcess(probe, *project, none);
    EXPECT_EQ(runs(probe), 1);
    EXPECT_EQ(first.size(), QSize(226, 150));
    EXPECT_EQ(CacheRAM::getTSMat(QStringLiteral("_RCORR_%1").arg(project->uid())).uid(), first.uid());
    EXPECT_EQ(preProcess(probe, *project, none).mat().data, first.mat().data) << "a repeat is served from the cache";
    project->setcropAspectRatioIndex(3);
    EXPECT_EQ(preProcess(probe, *project, none).uid(), first.uid()) << "the aspect-ratio choice is no correction";
    EXPECT_EQ(runs(probe), 1);

    // The lens tool shows the whole frame; leaving it recomputes the crop.
    const TSMat whole = preProcess(probe, *project, lens);
    EXPECT_EQ(whole.size(), input.size());
    EXPECT_NE(whole.uid(), first.uid());
    EXPECT_EQ(runs(probe), 2);
    const TSMat again = preProcess(probe, *project, crop);
    EXPECT_EQ(again.uid(), first.uid());
    EXPECT_EQ(runs(probe), 3);
    EXPECT_EQ(preProcess(probe, *project, none).uid(), first.uid());
    EXPECT_EQ(runs(probe), 3) << "no tool and the crop tool share the parameter uid";

    project->setcropRotation(3.0f);
    EXPECT_NE(preProcess(probe, *project, none).uid(), first.uid());
    EXPECT_EQ(runs(probe), 4);
}

// Each step changes one value of the crop by less than a whole unit (a side's
// fraction, the offset's vertical part): the correction cache must not serve
// the previous crop for it.
TEST_F(ProjectScene, EveryCropChangeGivesTheNewCrop)
{
    auto project = readyProject();
    ProjectProbe* probe = probeOf(*project);
    const cv::Mat pixels = photo16("chelsea.png");
    project->setInput(TSMat(pixels));
    struct Step
    {
        const char* what;
        Crop crop;
    };
    const Step steps[] = {
        {"a crop", {0, {}, {0.5, 0.5}, 1}},
        {"a wider crop", {0, {}, {0.75, 0.5}, 1}},
        {"a taller crop", {0, {}, {0.75, 0.625}, 1}},
        {"moved down", {0, {0, 0.125}, {0.75, 0.625}, 1}},
        {"moved up", {0, {0, -0.1}, {0.75, 0.625}, 1}},
        {"moved right", {0, {0.05, -0.1}, {0.75, 0.625}, 1}},
        {"back to the first crop", {0, {}, {0.5, 0.5}, 1}},
    };
    int expectedRuns = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        setCrop(*project, s.crop);
        const TSMat out = preProcess(probe, *project);
        EXPECT_EQ(runs(probe), ++expectedRuns) << "computed anew";
        const cv::Mat expected = expectedCrop(pixels, s.crop);
        ASSERT_EQ(out.width(), expected.cols);
        ASSERT_EQ(out.height(), expected.rows);
        EXPECT_EQ(vltest::maxAbsDiff(out.mat(), expected), 0.0);
    }
}

TEST_F(ProjectScene, TheHealToolHealsShowsTheOriginalAndSkipsTheTree)
{
    auto project = readyProject();
    ProjectProbe* probe = probeOf(*project);
    ReadingReceiver view;
    const cv::Mat pixels = photo16("chelsea.png");
    project->setInput(TSMat(pixels));
    setCrop(*project, {0, {}, {0.5, 0.5}, 1});
    healStroke(*project);
    const QVariantMap heal{{"activeTool", 1}, {"inputPreviewerUid", view.uid()}, {"previewZoom", 0.5f}};

    const TSMat healed = preProcess(probe, *project, heal);
    EXPECT_EQ(healed.size(), QSize(pixels.cols, pixels.rows)) << "no crop while healing";
    EXPECT_GT(vltest::maxAbsDiff(healed.mat(), pixels), 1000.0);
    const cv::Rect outside(0, 0, 100, 60);
    EXPECT_EQ(vltest::maxAbsDiff(healed.mat()(outside), pixels(outside)), 0.0);
    EXPECT_EQ(runs(probe), 0) << "no lens, perspective or crop step";
    bool tree = true;
    onThread([&] { tree = probe->enableProcTree(); });
    EXPECT_FALSE(tree);

    // The original, not the healed image, in the input view.
    ASSERT_TRUE(waitUntil([&] { return view.received.size() == 1; }));
    const cv::Mat shown = view.received.first().rgba;
    ASSERT_FALSE(shown.empty());
    cv::Mat original8, reference;
    pixels.convertTo(original8, CV_8U, 1.0 / 257);
    cv::resize(original8, reference, cv::Size(shown.cols, shown.rows), 0, 0, cv::INTER_AREA);
    cv::Mat shownRgb;
    cv::cvtColor(shown, shownRgb, cv::COLOR_RGBA2RGB);
    EXPECT_LT(cv::norm(shownRgb, reference, cv::NORM_L1) / double(reference.total() * 3), 3.0);
    // The input view is not drawn again for the same image, view and scale,
    // and not by the base with a tool open.
    preProcess(probe, *project, heal);
    onThread([&] { probe->drawInputPreview(); });
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(view.received.size(), 1);

    // An emptied list drops the processor; a refilled one heals everything again.
    const QVariantList strokes = project->healingCmdList();
    project->sethealingCmdList({});
    const TSMat plain = preProcess(probe, *project, heal);
    EXPECT_EQ(vltest::maxAbsDiff(plain.mat(), pixels), 0.0);
    bool hasProcessor = true;
    onThread([&] { hasProcessor = probe->hasHealingProcessor(); });
    EXPECT_FALSE(hasProcessor);
    project->sethealingCmdList(strokes);
    const TSMat again = preProcess(probe, *project, heal);
    EXPECT_GT(vltest::maxAbsDiff(again.mat(), pixels), 1000.0);

    // With no tool open the tree runs again and the healed image is cropped.
    const TSMat corrected = preProcess(probe, *project, {{"activeTool", 0}});
    onThread([&] { tree = probe->enableProcTree(); });
    EXPECT_TRUE(tree);
    EXPECT_EQ(corrected.size(), QSize(226, 150));
    ReadingReceiver::releaseContext();
}

TEST_F(ProjectScene, TheInputsAlphaIsKeptOrSetAside)
{
    auto project = readyProject();
    ProjectProbe* probe = probeOf(*project);
    const cv::Mat rgba = photo16("coffee.png", 4);
    std::vector<cv::Mat> planes;
    cv::split(rgba, planes);
    cv::Mat ramp(rgba.rows, rgba.cols, CV_16U);
    for (int y = 0; y < ramp.rows; ++y)
        ramp.row(y).setTo(y * 100);
    planes[3] = ramp;
    cv::Mat input;
    cv::merge(planes, input);
    project->setInput(TSMat(input));
    cv::Mat out;

    // Kept by default, through the crop.
    setCrop(*project, {0, {}, {0.5, 0.5}, 1});
    EXPECT_EQ(preProcess(probe, *project).channels(), 4);

    // Set aside: corrected as colour, back on a full-size output of equal size only.
    project->setuseInputAlphaAsRootMask(false);
    const TSMat cropped = preProcess(probe, *project);
    EXPECT_EQ(cropped.channels(), 3);
    onThread([&] { out = probe->postOutputMatProc(cv::Mat(cropped.height(), cropped.width(), CV_16UC3)); });
    EXPECT_EQ(out.channels(), 3) << "a cropped output comes back without alpha";
    setCrop(*project, {});
    const TSMat whole = preProcess(probe, *project);
    EXPECT_EQ(whole.channels(), 3);
    onThread([&] { out = probe->postOutputMatProc(whole.mat()); });
    ASSERT_EQ(out.channels(), 4);
    cv::Mat alpha;
    cv::extractChannel(out, alpha, 3);
    EXPECT_EQ(vltest::maxAbsDiff(alpha, ramp), 0.0);

    // An 8-bit canvas's alpha follows a 16-bit output.
    project->setInput(TSMat(cv::Mat(20, 30, CV_8UC4, cv::Scalar(1, 2, 3, 200))));
    EXPECT_EQ(preProcess(probe, *project).channels(), 3);
    onThread([&] { out = probe->postOutputMatProc(cv::Mat(20, 30, CV_16UC3, cv::Scalar::all(0))); });
    ASSERT_EQ(out.type(), CV_16UC4);
    EXPECT_EQ(out.at<cv::Vec4w>(5, 5)[3], 200 * 257);
}

TEST_F(ProjectScene, InputsTheStepsDoNotTakePassUnchanged)
{
    auto project = readyProject();
    ProjectProbe* probe = probeOf(*project);

    // Empty: nothing happens, no processor, no view.
    healStroke(*project);
    EXPECT_TRUE(preProcess(probe, *project, {{"activeTool", 1}}).isEmpty());
    bool hasProcessor = true;
    onThread([&] { hasProcessor = probe->hasHealingProcessor(); });
    EXPECT_FALSE(hasProcessor);

    // An 8-bit photograph is not healed, but the chain goes on to the crop.
    const cv::Mat eight = vltest::loadPhoto("chelsea.png", 3);
    project->setInput(TSMat(eight));
    setCrop(*project, {0, {}, {0.5, 1}, 1});
    const TSMat cropped = preProcess(probe, *project);
    EXPECT_EQ(vltest::maxAbsDiff(cropped.mat(), expectedCrop(eight, {0, {}, {0.5, 1}, 1})), 0.0);
    project->sethealingCmdList({});
    setCrop(*project, {});

    // Raw images: four channels pass the raw step untouched; three channels
    // with all lens values 0 go through the manual correction.
    TSMat raw4(photo16("coffee.png", 4));
    raw4.setIsRaw(true);
    project->setInput(raw4);
    const TSMat four = preProcess(probe, *project);
    EXPECT_EQ(vltest::maxAbsDiff(four.mat(), raw4.mat()), 0.0);
    TSMat raw3(photo16("coffee.png", 3));
    raw3.setIsRaw(true);
    project->setInput(raw3);
    const int before = runs(probe);
    const TSMat three = preProcess(probe, *project);
    EXPECT_EQ(runs(probe), before + 1);
    EXPECT_FALSE(three.isRaw());
    EXPECT_EQ(three.size(), raw3.size());
    EXPECT_LT(vltest::maxAbsDiff(three.mat(), raw3.mat()), 2000.0) << "no visible change at neutral values";
    // Precisely: with nothing to correct, each sample only goes to linear
    // light in 16 bits and back, so it lands where a linear value within one
    // step of its own exact one encodes to.
    ASSERT_EQ(three.mat().type(), CV_16UC3);
    const cv::Mat in = raw3.mat().reshape(1), out = three.mat().reshape(1);
    int outside = 0;
    for (int y = 0; y < in.rows; ++y)
        for (int x = 0; x < in.cols; ++x) {
            const double linear = std::pow(in.at<ushort>(y, x) / 65535.0, 2.2) * 65535.0;
            const auto encode = [](double l) { return std::pow(std::max(0.0, l) / 65535.0, 1 / 2.2) * 65535.0; };
            const double lo = encode(std::floor(linear) - 1) - 1, hi = encode(std::ceil(linear) + 1) + 1;
            const ushort o = out.at<ushort>(y, x);
            outside += (o < lo || o > hi) ? 1 : 0;
        }
    EXPECT_EQ(outside, 0);
}

// The lens steps with values a user sets, against the lens models' own
// correction of the same input: a non-raw image gets the squared slider
// values; a raw one is corrected on linear light with the vignetting values
// as they are, then encoded again; the automatic correction takes the camera
// and lens the input names.
TEST_F(ProjectScene, LensStepsGiveTheLensModelsOwnCorrection)
{
    auto project = readyProject();
    ProjectProbe* probe = probeOf(*project);
    const std::shared_ptr<TLensfun> lens = project->lensfunShared();
    ASSERT_TRUE(lens);
    const auto sq = [](float v) { return v * std::abs(v); };
    const float d = 0.3f, r = 0.2f, b = -0.25f, a = 0.4f, m = 0.3f;
    const QVariantMap manual{{"distortion", d}, {"caR", r}, {"caB", b}, {"vignettingA", a},
                             {"vignettingM", m}, {"autoCorrection", false}};
    const auto onLinearLight = [&](const TSMat& raw, bool automatic) {
        TSMat linear = raw.clone(false);
        cv::Mat samples = linear.mat();
        TLut16U::gamma22Inv_16UC3(samples);
        TSMat corrected = automatic ? lens->proc(linear, true) : lens->proc(linear, false, sq(d), sq(r), sq(b), a, m);
        cv::Mat encoded = corrected.mat();
        TLut16U::gamma22_16UC3(encoded);
        return corrected;
    };

    struct Case {
        const char* name;
        TSMat input;
        QVariantMap values;
        std::function<TSMat(const TSMat&)> expected;
    };
    TSMat rawPhoto(photo16("chelsea.png", 3));
    rawPhoto.setIsRaw(true);
    const Case cases[] = {
        {"non-raw, manual", TSMat(photo16("chelsea.png", 3)), manual,
         [&](const TSMat& in) { return lens->proc(in, false, sq(d), sq(r), sq(b), sq(a), sq(m)); }},
        {"raw, manual", rawPhoto, manual, [&](const TSMat& in) { return onLinearLight(in, false); }},
        {"raw, automatic", lenstest::withExif(photo16("chelsea.png", 3), lenstest::canonAt24mm(), true),
         {{"autoCorrection", true}}, [&](const TSMat& in) { return onLinearLight(in, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        project->setInput(c.input);
        for (auto it = c.values.begin(); it != c.values.end(); ++it)
            ASSERT_TRUE(project->setProperty(it.key().toLatin1(), it.value())) << it.key().toStdString();
        const TSMat out = preProcess(probe, *project);
        const TSMat expected = c.expected(c.input);
        ASSERT_EQ(out.size(), expected.size());
        ASSERT_EQ(out.mat().type(), expected.mat().type());
        EXPECT_EQ(vltest::maxAbsDiff(out.mat(), expected.mat()), 0.0);
        // The correction is a real one, not an image passed through on both sides.
        if (out.size() == c.input.size())
            EXPECT_GT(vltest::maxAbsDiff(out.mat(), c.input.mat()), 2000.0);
    }
}
