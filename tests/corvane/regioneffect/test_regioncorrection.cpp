// The correction stage of the region workers: the raw and non-raw lens steps
// with their slider curves, the automatic correction of a matched lens, the
// perspective corners and what the keystone warp does to a picture.
#include "corvane/cacheram.h"
#include "imageio/lensfuntestsupport.h"
#include "corvane/teffectroicorrection.h"
#include "core/testimages.h"
#include <opencv2/imgproc.hpp>

using lenstest::LensfunTest;

namespace {

class RegionCorrection : public LensfunTest
{
protected:
    // Starts each test with an empty cache, so a result stored by an earlier test cannot stand in
    // for one computed here.
    void SetUp() override { CacheRAM::clear(); }
};

// Holds just the sliders named in the call. The others are absent rather than zero, so the tests
// also show that a missing entry counts as neutral.
QVariantMap sliders(std::initializer_list<std::pair<const char*, QVariant>> values)
{
    QVariantMap m;
    for (const auto& v : values)
        m.insert(QString::fromLatin1(v.first), v.second);
    return m;
}

TSMat picture(int width, int height)
{
    // No Exif data is attached, and the stage treats this picture as non-raw.
    TSMat m(lenstest::texture16(width, height, 3));
    m.setName("picture.tif");
    m.setProperty("fullPath", "/photos/picture.tif");
    return m;
}

// Size of the bright marker nearest to p in a picture of markers on black.
cv::Size markerSize(const cv::Mat& image, cv::Point2d p)
{
    cv::Mat grey;
    // The markers are grey, so one channel is enough to find them.
    cv::extractChannel(image, grey, 0);
    cv::Mat labels, stats, centroids;
    // The threshold lies at a third of the markers' 60000, so edge pixels softened by the warp
    // still count when they keep more than that share.
    const int n = cv::connectedComponentsWithStats(grey > 20000, labels, stats, centroids);
    int best = 0;
    double bestDistance = 1e30;
    // Label 0 is the background, so the search starts at 1 and a best of 0 means that no marker
    // was found. The 0 x 0 then returned fails every size check in the keystone test.
    for (int i = 1; i < n; ++i) {
        const double d = cv::norm(cv::Point2d(centroids.at<double>(i, 0), centroids.at<double>(i, 1)) - p);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    if (best == 0)
        return {0, 0};
    // This is the bounding box, so stretching along one axis shows in that side alone.
    return {stats.at<int>(best, cv::CC_STAT_WIDTH), stats.at<int>(best, cv::CC_STAT_HEIGHT)};
}

} // namespace

TEST_F(RegionCorrection, RawImagesLoseOnlyTheirCropAndRawFlagWithoutSliders)
{
    TEffectROICorrection stage("TEffectROIMatWorker", 7);
    // The Exif size is smaller than the 400 x 300 pixels, which makes the stage cut off two
    // columns and one row.
    TSMat raw = lenstest::withExif(lenstest::texture16(400, 300, 3),
                                   {{"Exif.Photo.PixelXDimension", "398"}, {"Exif.Photo.PixelYDimension", "299"}});
    raw.setName("raw.cr2");
    raw.setProperty("fullPath", "/photos/raw.cr2");
    const TSMat out = stage.preProcess(raw, QVariantMap());
    ASSERT_EQ(out.size(), QSize(398, 299));
    EXPECT_FALSE(out.isRaw());
    EXPECT_TRUE(raw.isRaw()) << "the request's input is not touched";
    EXPECT_EQ(out.name(), raw.name());
    EXPECT_EQ(out.properties(), raw.properties());
    // An exact match with the top left 398 x 299 pixels shows a plain crop with no resampling.
    EXPECT_EQ(vltest::maxAbsDiff(out.mat(), raw.mat()(cv::Rect(0, 0, 398, 299))), 0.0);
    // The key follows from the request's input and parameters alone, so it can be worked out
    // without running the stage.
    EXPECT_EQ(out.uid(), TEffectROICorrection::stageUid(raw, QVariantMap()));
}

TEST_F(RegionCorrection, NonRawImagesPassUnlessASliderMoves)
{
    TEffectROICorrection stage("TEffectROIMatWorker", 8);
    const TSMat image = picture(320, 240);
    // Slider values up to 0.01 count as not moved, and the automatic correction finds no lens for
    // a non-raw picture, so none of these sets changes a pixel.
    for (const QVariantMap& params : {QVariantMap(), sliders({{"caR", 0.009}}), sliders({{"autoCorrection", true}}),
                                      sliders({{"vignettingM", 0.005}, {"pvertical", 0.01}})}) {
        const TSMat out = stage.preProcess(image, params);
        // Equal data pointers mean that the pixels are shared, not merely equal. The key changes
        // all the same, because preProcess() marks its result as having passed the stage.
        EXPECT_EQ(out.mat().data, image.mat().data) << QVariant(params).toString().toStdString();
        EXPECT_EQ(out.uid(), TEffectROICorrection::stageUid(image, params));
        EXPECT_NE(out.uid(), image.uid());
    }
    // Called directly, the non-raw step leaves the key alone, so the new key above comes from
    // preProcess().
    EXPECT_EQ(stage.nonRawProcessing(image, sliders({{"caR", 0.009}})).uid(), image.uid());
}

TEST_F(RegionCorrection, SlidersReachTheLensCorrectionSquared)
{
    TEffectROICorrection stage("TEffectROIMatWorker", 9);
    const TSMat image = picture(320, 240);
    TLensfun lens;
    struct Case
    {
        QVariantMap params;
        float d, caR, caB, vA, vM;
    };
    // The square keeps the slider's sign: -0.5 becomes -0.25 and -0.1 becomes -0.01. The expected
    // numbers are given to the lens code directly, in the order distortion, caR, caB, vignettingA,
    // vignettingM.
    const Case cases[] = {
        {sliders({{"distortion", -0.5}}), -0.25f, 0, 0, 0, 0},
        {sliders({{"caR", 0.2}, {"caB", -0.1}}), 0, 0.2f * 0.2f, -0.1f * 0.1f, 0, 0},
        {sliders({{"vignettingA", -0.4}, {"vignettingM", 0.3}}), 0, 0, 0, -0.4f * 0.4f, 0.3f * 0.3f},
    };
    for (const Case& c : cases) {
        const TSMat out = stage.preProcess(image, c.params);
        const TSMat expected = lens.proc(image, false, c.d, c.caR, c.caB, c.vA, c.vM);
        // Within one level: the slider's square may differ from the literal in its last bit.
        EXPECT_LE(vltest::maxAbsDiff(out.mat(), expected.mat()), 1.0) << QVariant(c.params).toString().toStdString();
        // Guards against both sides doing nothing, in which case the comparison above would pass
        // as well.
        EXPECT_GT(vltest::maxAbsDiff(out.mat(), image.mat()), 0.0);
        EXPECT_EQ(out.name(), image.name());
    }
}

// One stage handles both pictures in turn, so the second half also shows that a failed match does
// not keep the lens found for the first.
TEST_F(RegionCorrection, AutomaticCorrectionUsesTheMatchedLensElseTheSliders)
{
    const cv::Mat pixels = lenstest::texture16(600, 400, 3);
    const TSMat canon = lenstest::withExif(pixels, lenstest::canonAt24mm());
    const TSMat unknown = lenstest::withExif(pixels, {{"Exif.Image.Make", "Nobody"}, {"Exif.Image.Model", "None 1"}});

    TEffectROICorrection stage("TEffectROIMatWorker", 10);
    // Distortion is set along with the automatic correction to show which one wins: with a match
    // the 0.4 has no effect, without one it applies as 0.4 * 0.4 = 0.16.
    const QVariantMap params = sliders({{"autoCorrection", true}, {"distortion", 0.4}});
    const TSMat automatic = stage.rawProcessing(canon, params);
    ASSERT_FALSE(stage.cameraList().isEmpty());
    ASSERT_FALSE(stage.lensList().isEmpty());
    TLensfun reference;
    // The reference must have matched the lens itself before its automatic result can serve as the
    // expected picture.
    ASSERT_EQ(reference.setup(canon), 0);
    EXPECT_EQ(vltest::maxAbsDiff(automatic.mat(), reference.proc(canon.clone(false), true).mat()), 0.0);

    // No match: the lists empty again and the sliders apply (the midpoint 0 is a correction too).
    const TSMat manual = stage.rawProcessing(unknown, params);
    EXPECT_TRUE(stage.lensList().isEmpty());
    EXPECT_LE(vltest::maxAbsDiff(manual.mat(), TLensfun().proc(unknown, false, 0.4f * 0.4f, 0, 0, 0, 0).mat()), 1.0);
    EXPECT_FALSE(manual.isRaw());

    // A non-raw image has no lens to match.
    EXPECT_FALSE(stage.updateLens(TSMat(pixels)));
    EXPECT_TRUE(stage.cameraList().isEmpty());
}

TEST_F(RegionCorrection, PerspectiveCornersMoveOutwardByTheTable)
{
    using P = cv::Point2f;
    // Corners run top left, top right, bottom right, bottom left, and 99 and 79 are the last pixel
    // positions of a 100 x 80 picture.
    const P rect[4] = {{0, 0}, {99, 0}, {99, 79}, {0, 79}};
    // A quadrilateral whose edges slant, for the coordinate across each edge.
    const P slanted[4] = {{10, 4}, {90, 0}, {99, 70}, {0, 79}};
    struct Case
    {
        const P* src;
        float x;
        int mode;
        P expected[4];
    };
    // Mode 0 moves the top edge for positive x and the bottom edge for negative x; mode 1 does the
    // same with the left and right edges. Both ends slide outward along the edge's own line by |x|
    // times its length. The slanted top edge runs by (80, -4), half of which is (40, -2), so (10,
    // 4) goes to (-30, 6) and (90, 0) to (130, -2).
    const Case cases[] = {
        {rect, 0.5f, 0, {{-49.5f, 0}, {148.5f, 0}, {99, 79}, {0, 79}}},
        {rect, -0.5f, 0, {{0, 0}, {99, 0}, {148.5f, 79}, {-49.5f, 79}}},
        {rect, 0.5f, 1, {{0, -39.5f}, {99, 0}, {99, 79}, {0, 118.5f}}},
        {rect, -0.5f, 1, {{0, 0}, {99, -39.5f}, {99, 118.5f}, {0, 79}}},
        {slanted, 0.5f, 0, {{-30, 6}, {130, -2}, {99, 70}, {0, 79}}},
        {slanted, -0.5f, 0, {{10, 4}, {90, 0}, {148.5f, 65.5f}, {-49.5f, 83.5f}}},
        {slanted, 0.5f, 1, {{15, -33.5f}, {90, 0}, {99, 70}, {-5, 116.5f}}},
        {slanted, -0.5f, 1, {{10, 4}, {94.5f, -35}, {94.5f, 105}, {0, 79}}},
    };
    for (const Case& c : cases) {
        // Left uninitialised, so the two corners that stay in place have to be written as well.
        P out[4];
        TEffectROICorrection::getNewPointsPerspective(c.src, out, c.x, c.mode);
        for (int k = 0; k < 4; ++k) {
            EXPECT_FLOAT_EQ(out[k].x, c.expected[k].x) << "x " << c.x << " mode " << c.mode << " corner " << k;
            EXPECT_FLOAT_EQ(out[k].y, c.expected[k].y) << "x " << c.x << " mode " << c.mode << " corner " << k;
        }
    }
    // A mode other than 0 and 1 writes nothing, so the caller's array keeps what it held.
    P untouched[4] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}};
    TEffectROICorrection::getNewPointsPerspective(rect, untouched, 0.5f, 2);
    EXPECT_EQ(untouched[0], P(1, 2));
    EXPECT_EQ(untouched[3], P(7, 8));
}

TEST_F(RegionCorrection, KeystoneMagnifiesTheEdgeItWidens)
{
    // Square markers near the middle of each edge of a 400 x 300 picture.
    cv::Mat pixels(300, 400, CV_16UC3, cv::Scalar::all(0));
    // The markers are 20 pixels wide and centred 30 from their edge, so they clear the border by
    // 20 pixels and stay separate shapes.
    const cv::Point top(200, 30), bottom(200, 270), left(30, 150), right(370, 150);
    for (const cv::Point& p : {top, bottom, left, right})
        cv::rectangle(pixels, cv::Rect(p.x - 10, p.y - 10, 20, 20), cv::Scalar::all(60000), cv::FILLED);
    TSMat image(pixels);
    image.setName("markers.png");
    image.setProperty("fullPath", "/photos/markers.png");

    const TSMat vertical = TEffectROICorrection::perspectiveDistort(image, sliders({{"pvertical", 1.0}}));
    ASSERT_EQ(vertical.size(), image.size());
    // Widening a horizontal edge stretches along x, so the width is measured here and the height
    // in the horizontal case. More than 30 means over one and a half times the original 20.
    EXPECT_GT(markerSize(vertical.mat(), bottom).width, 30) << "the bottom is magnified";
    // The marker sits a little below the fixed edge, so a slight change of up to 3 pixels is
    // accepted.
    EXPECT_LE(std::abs(markerSize(vertical.mat(), top).width - 20), 3) << "the top stays";
    EXPECT_EQ(vertical.name(), image.name());
    EXPECT_EQ(vertical.properties(), image.properties());
    EXPECT_NE(vertical.uid(), image.uid());

    const TSMat horizontal = TEffectROICorrection::perspectiveDistort(image, sliders({{"phorizontal", 1.0}}));
    EXPECT_GT(markerSize(horizontal.mat(), left).height, 30) << "the left edge is lengthened";
    EXPECT_LE(std::abs(markerSize(horizontal.mat(), right).height - 20), 3);

    // The same sliders and input give the same key.
    EXPECT_EQ(TEffectROICorrection::perspectiveDistort(image, sliders({{"phorizontal", 1.0}})).uid(), horizontal.uid());
    // At 0.005 the slider counts as not moved and the result keeps the input's key, unlike
    // preProcess(), which gives a new key even when no pixel changes.
    EXPECT_EQ(TEffectROICorrection::perspectiveDistort(image, sliders({{"phorizontal", 0.005}})).uid(), image.uid());
}
