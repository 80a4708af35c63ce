// Lens corrections on generated 16-bit fixtures against the model formulas,
// and the automatic correction of a real photograph.
#include "imageio/lensfuntestsupport.h"
#include "core/messagelog.h"
#include "core/testimages.h"
#include <opencv2/imgproc.hpp>

using namespace lenstest;

namespace {

// The infinity norm is the largest absolute difference, so a single sample that is off by 1
// already counts as a change.
bool channelChanged(const cv::Mat& a, const cv::Mat& b, int c)
{
    cv::Mat pa, pb;
    cv::extractChannel(a, pa, c);
    cv::extractChannel(b, pb, c);
    return cv::norm(pa, pb, cv::NORM_INF) > 0;
}

// The synthetic lens of the manual mode, as the slider values define it:
// POLY3 k1 = -0.1 x distortion, linear TCA kr = 1 + 0.005 x caR, kb = 1 + 0.005 x caB,
// PA vignetting k1 = vignettingA, k2 = vignettingM. Radii are normalised to
// half the diagonal between the outermost pixel centres.
struct Geometry
{
    cv::Size size;
    // Pixel centres sit on whole coordinates, so an even size puts the centre between pixels: 600
    // x 400 gives (299.5, 199.5).
    cv::Point2f centre() const { return {(size.width - 1) * 0.5f, (size.height - 1) * 0.5f}; }
    float halfDiagonal() const { return 0.5f * std::hypot(float(size.width - 1), float(size.height - 1)); }
    // The result is 0 at the centre and 1 at the four corner pixels. For 600 x 400 the divisor is
    // half of hypot(599, 399), about 359.9.
    float r(cv::Point2f p) const { return float(cv::norm(p - centre())) / halfDiagonal(); }
};

// lensfun's automatic scale for the manual lens with this distortion.
float autoScale(cv::Size size, float distortion)
{
    lfLens lens;
    lens.CropFactor = 1.0f;
    lens.Type = LF_RECTILINEAR;
    const lfLensCalibDistortion calib = {LF_DIST_MODEL_POLY3, 8.0f, {-0.1f * distortion, 0.0f, 0.0f}};
    lens.AddCalibDistortion(&calib);
    lfModifier m(&lens, 1.0f, size.width, size.height);
    // Only the distortion flag is set and the scale is 1, so the modifier holds no scaling of its
    // own and GetAutoScale answers for the distortion alone.
    m.Initialize(&lens, LF_PF_U16, 0.0f, 1.0f, 1.0f, 1.0f, LF_RECTILINEAR, LF_MODIFY_DISTORTION, false);
    return m.GetAutoScale(false);
}

using LensCorrection = LensfunTest;

} // namespace

TEST_F(LensCorrection, ManualValuesSwitchEachCorrectionAtItsThreshold)
{
    // Large enough that a k1 of 0.0002 moves some samples by more than 1/32 px.
    const cv::Mat input = texture16(1200, 800, 3, 7);
    // Distortion meets its threshold after the factor 0.1: 0.0009 becomes 0.00009 and stays off,
    // while 0.002 becomes 0.0002 and switches on. Distortion and vignetting act on all three
    // channels; caR leaves green and blue as they were.
    struct Row
    {
        const char* what;
        float distortion, caR, caB, vignettingA, vignettingM;
        bool red, green, blue; // which channels change
    } rows[] = {
        {"all zero", 0, 0, 0, 0, 0, false, false, false},
        {"distortion 0.0009 gives k1 below 1e-4", 0.0009f, 0, 0, 0, 0, false, false, false},
        {"distortion 0.002", 0.002f, 0, 0, 0, 0, true, true, true},
        {"caR 1 scales red only", 0, 1, 0, 0, 0, true, false, false},
        {"vignettingA 0.00009 stays off", 0, 0, 0, 0.00009f, 0, false, false, false},
        {"vignettingM alone", 0, 0, 0, 0, 0.5f, true, true, true},
    };
    TLensfun lf;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TSMat image(input);
        image.setName("photo.tif");
        image.setProperty("note", 7);
        const TSMat out = lf.proc(image, false, r.distortion, r.caR, r.caB, r.vignettingA, r.vignettingM);
        ASSERT_EQ(out.mat().size(), input.size());
        ASSERT_EQ(out.type(), CV_16UC3);
        EXPECT_EQ(channelChanged(input, out.mat(), 0), r.red);
        EXPECT_EQ(channelChanged(input, out.mat(), 1), r.green);
        EXPECT_EQ(channelChanged(input, out.mat(), 2), r.blue);
        // The result counts as a new image with its own uid, but the name and the properties set
        // above must travel with it.
        EXPECT_NE(out.uid(), image.uid());
        EXPECT_EQ(out.name(), "photo.tif");
        EXPECT_EQ(out.property("note").toInt(), 7);
        EXPECT_FALSE(out.isRaw());
    }
    // The same arguments generate the same texture again, which gives a reference independent of
    // the buffer that was handed to proc.
    EXPECT_TRUE(samePixels(input, texture16(1200, 800, 3, 7))) << "the input was written to";
}

TEST_F(LensCorrection, DistortionMovesDotsAsPoly3WithAutomaticScale)
{
    const Geometry g{{600, 400}};
    const float distortion = 3.0f; // k1 = -0.3
    const float k1 = -0.3f;
    const float scale = autoScale(g.size, distortion);
    // The scale is a divisor in the formula below, so a zero or tiny value has to stop the test
    // here.
    ASSERT_GT(scale, 0.5f);
    // Output position u shows the source at c + R P(|v|) v/|v|, v = (u - c) / (R scale),
    // P(r) = r (1 - k1 + k1 r^2).
    auto source = [&](cv::Point2f u) {
        // With k1 = -0.3 the factor is 1.3 at the centre, 1.225 at radius 0.5 and exactly 1 at
        // radius 1, because the two k1 terms cancel there.
        const cv::Point2f v = (u - g.centre()) * (1.0f / (g.halfDiagonal() * scale));
        const float rr = v.x * v.x + v.y * v.y;
        return g.centre() + v * (g.halfDiagonal() * (1.0f - k1 + k1 * rr));
    };
    // The test works backwards: it picks an even grid of output positions, computes where the
    // source must hold each dot, and draws the dots there. A correct correction then brings them
    // back to the grid.
    std::vector<cv::Point2f> targets, sources;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 7; ++i) {
            targets.emplace_back(30.0f + i * 90.0f, 25.0f + j * 87.0f);
            sources.push_back(source(targets.back()));
        }
    const cv::Mat dots = dots16(g.size, 3, {sources});
    TLensfun lf;
    const cv::Mat out = lf.proc(TSMat(dots), false, distortion).mat();
    for (size_t k = 0; k < targets.size(); ++k) {
        // Distortion alone moves the three channels alike, so looking at channel 1 is enough.
        const cv::Point2f found = centroid(out, 1, targets[k]);
        EXPECT_LT(cv::norm(found - targets[k]), 0.5) << "dot " << k << " at " << targets[k] << " found at " << found;
    }
}

TEST_F(LensCorrection, ChromaticAberrationScalesRedAndBlueAboutTheCentre)
{
    const Geometry g{{600, 400}};
    // The slider values 2 and -2 give kr = 1.01 and kb = 0.99, so red dots move towards the centre
    // and blue dots away from it.
    const float kr = 1.0f + 0.005f * 2.0f, kb = 1.0f + 0.005f * -2.0f;
    std::vector<cv::Point2f> dots;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i)
            dots.emplace_back(60.0f + i * 160.0f, 50.0f + j * 150.0f);
    const cv::Mat input = dots16(g.size, 3, {dots});
    TLensfun lf;
    const cv::Mat out = lf.proc(TSMat(input), false, 0.0f, 2.0f, -2.0f).mat();
    for (const cv::Point2f& d : dots) {
        // Red at u reads the source at c + kr (u - c): a red dot at d lands at c + (d - c) / kr.
        const cv::Point2f red = g.centre() + (d - g.centre()) * (1.0f / kr);
        // For the dot at (60, 50), 239.5 left of and 149.5 above the centre, red is expected near
        // (62.37, 51.48) and blue near (57.58, 48.49).
        const cv::Point2f blue = g.centre() + (d - g.centre()) * (1.0f / kb);
        EXPECT_LT(cv::norm(centroid(out, 0, red) - red), 0.5) << d;
        // Green is the reference channel and does not move, hence a tolerance ten times tighter
        // than for the other two.
        EXPECT_LT(cv::norm(centroid(out, 1, d) - d), 0.05) << d;
        EXPECT_LT(cv::norm(centroid(out, 2, blue) - blue), 0.5) << d;
    }
}

TEST_F(LensCorrection, VignettingLiftsAFlatFieldByThePaModel)
{
    const Geometry g{{300, 200}};
    const float k1 = -0.3f, k2 = 0.1f;
    // The largest gain is 1.25 at the corners, which lifts 20000 to 25000, so nothing clips at
    // 65535.
    const cv::Mat flat(g.size, CV_16UC3, cv::Scalar::all(20000));
    TLensfun lf;
    const cv::Mat out = lf.proc(TSMat(flat), false, 0, 0, 0, k1, k2).mat();
    for (const cv::Point p : {cv::Point(0, 0), cv::Point(299, 199), cv::Point(0, 100), cv::Point(150, 0), cv::Point(150, 100)}) {
        const float r = g.r(cv::Point2f(p));
        // The correction divides by the falloff. At a corner r = 1, so the divisor is 1 - 0.3 +
        // 0.1 = 0.8; next to the centre r is about 0.004 and the value stays at 20000.
        const float expected = 20000.0f / (1.0f + k1 * r * r + k2 * r * r * r * r);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(out.at<cv::Vec3w>(p)[c], expected, 0.01 * expected) << p << " channel " << c;
    }
    EXPECT_NEAR(out.at<cv::Vec3w>(0, 0)[1], 25000, 250); // the corner: 1 / (1 + k1 + k2)
}

TEST_F(LensCorrection, OneInstanceGivesWhatAFreshOneGivesWhateverCameBefore)
{
    // An instance keeps what it can reuse between calls (the vignetting gains of
    // the last lens and image size): a change of any value, of the image size
    // or of the channel count must still come out as a fresh instance's result.
    struct Call { int width, height, channels; float distortion, caR, caB, vignettingA, vignettingM; };
    // Successive rows repeat a call, change one vignetting value, then the other, then the width,
    // then height and channel count together. The last three switch geometry off, switch
    // vignetting off, and bring vignetting back after a call that had none.
    const Call calls[] = {
        {320, 200, 3, 2.0f, 1.0f, -1.0f, -0.3f, 0.0f}, {320, 200, 3, 2.0f, 1.0f, -1.0f, -0.3f, 0.0f},
        {320, 200, 3, 2.0f, 1.0f, -1.0f, -0.2f, 0.0f}, {320, 200, 3, 2.0f, 1.0f, -1.0f, -0.2f, 0.1f},
        {300, 200, 3, 2.0f, 1.0f, -1.0f, -0.2f, 0.1f}, {300, 210, 4, 2.0f, 1.0f, -1.0f, -0.2f, 0.1f},
        {300, 210, 4, 0.0f, 0.0f, 0.0f, -0.2f, 0.1f},  {300, 210, 3, -3.0f, 0.0f, 2.0f, 0.0f, 0.0f},
        {300, 210, 3, 0.0f, 0.0f, 0.0f, -0.2f, 0.1f},
    };
    TLensfun kept;
    int i = 0;
    for (const Call& c : calls) {
        SCOPED_TRACE(i++);
        // The trace line has already advanced i, so the seeds run from 1 to 9. Even the repeated
        // call gets a different picture, and reusing the pixels of an earlier result would show.
        const TSMat image(texture16(c.width, c.height, c.channels, unsigned(i)));
        TLensfun fresh;
        const cv::Mat expected = fresh.proc(image, false, c.distortion, c.caR, c.caB, c.vignettingA, c.vignettingM).mat();
        const cv::Mat out = kept.proc(image, false, c.distortion, c.caR, c.caB, c.vignettingA, c.vignettingM).mat();
        EXPECT_TRUE(samePixels(out, expected));
    }
}

TEST_F(LensCorrection, FourChannelsKeepAlphaWhichFollowsGreen)
{
    const cv::Mat rgb = texture16(400, 300, 3, 3);
    std::vector<cv::Mat> planes;
    cv::split(rgb, planes);
    // Because alpha starts equal to green, the two stay equal only if they are resampled at the
    // same coordinates.
    planes.push_back(planes[1].clone()); // alpha starts as a copy of green
    cv::Mat rgba;
    cv::merge(planes, rgba);
    TLensfun lf;

    // The caR of 3 gives red coordinates that differ from green's, so a match with green shows
    // whose coordinates alpha follows.
    const cv::Mat moved = lf.proc(TSMat(rgba), false, 5.0f, 3.0f, 0.0f).mat();
    ASSERT_EQ(moved.type(), CV_16UC4);
    cv::Mat green, alpha;
    cv::extractChannel(moved, green, 1);
    cv::extractChannel(moved, alpha, 3);
    EXPECT_TRUE(channelChanged(rgba, moved, 3));
    EXPECT_TRUE(samePixels(green, alpha));

    // With vignetting alone the colour channels are brightened, but alpha must come back bit for
    // bit.
    const cv::Mat lit = lf.proc(TSMat(rgba), false, 0, 0, 0, -0.4f, 0).mat();
    ASSERT_EQ(lit.type(), CV_16UC4);
    EXPECT_TRUE(channelChanged(rgba, lit, 1));
    EXPECT_FALSE(channelChanged(rgba, lit, 3));
}

TEST_F(LensCorrection, RowsWithoutGeometryGetIdentityCoordinates)
{
    const int w = 37, h = 23;
    lfLens lens;
    lens.CropFactor = 1.0f;
    lens.Type = LF_RECTILINEAR;
    lfLensCalibVignetting vc = {LF_VIGNETTING_MODEL_PA, 8.0f, 1.4f, 1000.0f, {-0.3f, 0.0f, 0.0f}};
    lens.AddCalibVignetting(&vc);
    lfModifier modifier(&lens, 1.0f, w, h);
    // All three steps are requested, but the lens carries a vignetting calibration only, so
    // lensfun has no geometry step to run and supplies no coordinates.
    modifier.Initialize(&lens, LF_PF_U16, 0.0f, 1.0f, 1.0f, 0.0f, LF_RECTILINEAR,
                        LF_MODIFY_TCA | LF_MODIFY_VIGNETTING | LF_MODIFY_DISTORTION, false);

    std::vector<cv::Mat> maps(4);
    // NaN compares unequal to everything, itself included, so an entry the loop body fails to
    // write cannot pass the check below.
    for (cv::Mat& m : maps)
        m = cv::Mat(h, w, CV_32FC2, cv::Scalar::all(std::nanf("")));
    // The body is run directly, without a TLensfun, and has to fill each map with the pixel's own
    // position, x first and then y.
    cv::parallel_for_(cv::Range(0, h), ParellelAutoCombinedCorrectionRemap4Chs(maps, modifier));
    for (const cv::Mat& m : maps)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(m.at<cv::Vec2f>(y, x), cv::Vec2f(float(x), float(y))) << "at " << x << "," << y;
}

TEST_F(LensCorrection, AutomaticVignettingOnlyLensMovesNoPixel)
{
    // The NIKKOR Z 70-200mm profile holds vignetting only.
    const ExifEntries z6 = {{"Exif.Image.Make", "NIKON CORPORATION"}, {"Exif.Image.Model", "NIKON Z 6"},
                            {"Exif.Photo.LensMake", "Nikon"}, {"Exif.Photo.LensModel", "NIKKOR Z 70-200mm f/2.8 VR S"},
                            {"Exif.Photo.FocalLength", "70/1"}, {"Exif.Photo.FNumber", "28/10"}};
    const cv::Size size(300, 200);
    const cv::Mat flat(size, CV_16UC3, cv::Scalar::all(20000));
    // Dark enough that the lifted corners do not clip.
    const cv::Mat texture = texture16(size.width, size.height, 3, 5) / 3;
    TLensfun lf;
    ASSERT_EQ(lf.setup(withExif(flat, z6, false)), 0);
    // The flat field makes the gain visible: each output sample is 20000 times the gain at that
    // position.
    const cv::Mat gain = lf.proc(withExif(flat, z6, false), true).mat();
    const cv::Mat out = lf.proc(withExif(texture, z6, false), true).mat();
    ASSERT_EQ(out.type(), CV_16UC3);
    EXPECT_GT(gain.at<cv::Vec3w>(0, 0)[1], 24000) << "f/2.8 corners are lifted";

    // Each output sample is its own input sample times the flat field's gain.
    cv::Mat expected;
    // A texture sample of 8000 where the flat field came out as 25000 is expected at 8000 x 25000
    // / 20000 = 10000. The float result keeps the fraction.
    cv::multiply(texture, gain, expected, 1.0 / 20000.0, CV_32F);
    cv::Mat outF;
    out.convertTo(outF, CV_32F);
    // The small tolerance absorbs rounding in both corrected images. Resampled pixels would carry
    // their neighbours' values and not fit the product.
    EXPECT_LE(cv::norm(outF, expected, cv::NORM_INF), 4.0);
}

TEST_F(LensCorrection, AutomaticCorrectionOfAPhotoMatchesLensfunThroughRemap)
{
    const cv::Mat photo = vltest::loadPhoto("motorcycle_left.png", 3, CV_16U, 257.0);
    ASSERT_FALSE(photo.empty());
    TLensfun lf;
    ASSERT_EQ(lf.setup(withExif(photo, canonAt24mm(), false)), 0);
    const cv::Mat out = lf.proc(withExif(photo, canonAt24mm(), false), true).mat();

    // The reference: the matched lens through lensfun's modifier on the whole
    // image at once, then one cv::remap per channel. lensfun's answers depend
    // on the alignment of the buffers it writes (its vector and scalar paths
    // differ by up to 0.07 px), so the two agree closely rather than exactly.
    const LensOpt o = lf.lensOpt();
    lfModifier m(o.lens, o.cropFactor, photo.cols, photo.rows);
    // The scale of 0 asks lensfun for its automatic scale.
    m.Initialize(o.lens, LF_PF_U16, 24.0f, 4.0f, 1.0f, 0.0f, LF_RECTILINEAR, 43, false);
    cv::Mat lit = photo.clone();
    // Vignetting depends on the position in the captured frame, so it is undone before the pixels
    // move. It works in place, and the clone keeps the photo intact for the last check.
    m.ApplyColorModification(lit.data, 0.0f, 0.0f, lit.cols, lit.rows, LF_CR_3(RED, GREEN, BLUE), int(lit.step));
    // lensfun writes six floats per pixel: x and y for red, then green, then blue. Channel 2 of
    // pixel 1 is therefore at indices 10 and 11.
    std::vector<float> coords(size_t(photo.total()) * 6);
    ASSERT_TRUE(m.ApplySubpixelGeometryDistortion(0.0f, 0.0f, photo.cols, photo.rows, coords.data()));
    std::vector<cv::Mat> planes, outPlanes(3);
    cv::split(lit, planes);
    for (int c = 0; c < 3; ++c) {
        cv::Mat map(photo.size(), CV_32FC2);
        for (int i = 0; i < int(photo.total()); ++i)
            map.at<cv::Vec2f>(i / photo.cols, i % photo.cols) = cv::Vec2f(coords[size_t(i) * 6 + 2 * c], coords[size_t(i) * 6 + 2 * c + 1]);
        cv::remap(planes[c], outPlanes[c], map, cv::noArray(), cv::INTER_CUBIC, cv::BORDER_CONSTANT, 0);
    }
    cv::Mat reference;
    cv::merge(outPlanes, reference);

    const double samples = double(photo.total() * 3);
    cv::Mat diff;
    cv::absdiff(out, reference, diff);
    EXPECT_LT(cv::norm(diff, cv::NORM_L1) / samples, 40.0);
    // countNonZero accepts a single channel only, hence the reshape. Fewer than one sample in a
    // hundred may differ by more than 1024.
    EXPECT_LT(cv::countNonZero(diff.reshape(1) > 1024), samples / 100);
    // Without this check, a correction that did nothing on both sides would also satisfy the two
    // limits above.
    EXPECT_GT(cv::norm(out, photo, cv::NORM_L1) / samples, 5000.0) << "the photo was corrected";
}

TEST_F(LensCorrection, RawImagesLoseOnlyAMarginBelowOnePercent)
{
    const cv::Mat input = texture16(400, 200, 3, 11);
    // A stated size of 398 x 199 is 99.5 % of the image and is applied; 392 x 196 is 98 % and
    // ignored. In the Olympus row the Photo keys alone would leave the full size, so the cut shows
    // which keys are read first.
    struct Row
    {
        const char* what;
        ExifEntries exif;
        bool raw;
        cv::Size expected;
    } rows[] = {
        {"99.5 %", {{"Exif.Photo.PixelXDimension", "398"}, {"Exif.Photo.PixelYDimension", "199"}}, true, {398, 199}},
        {"98 %", {{"Exif.Photo.PixelXDimension", "392"}, {"Exif.Photo.PixelYDimension", "196"}}, true, {400, 200}},
        {"larger than the image", {{"Exif.Photo.PixelXDimension", "410"}, {"Exif.Photo.PixelYDimension", "200"}}, true, {400, 200}},
        {"Olympus crop keys first",
         {{"Exif.OlympusIp.CropWidth", "398"}, {"Exif.OlympusIp.CropHeight", "199"},
          {"Exif.Photo.PixelXDimension", "392"}, {"Exif.Photo.PixelYDimension", "196"}},
         true, {398, 199}},
        {"no size keys", {{"Exif.Image.Make", "Canon"}}, true, {400, 200}},
        {"not a raw image", {{"Exif.Photo.PixelXDimension", "398"}, {"Exif.Photo.PixelYDimension", "199"}}, false, {400, 200}},
    };
    TLensfun lf;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const cv::Mat out = lf.proc(withExif(input, r.exif, r.raw), false).mat();
        ASSERT_EQ(out.size(), r.expected);
        // The cut keeps the top left corner: rows and columns go from the bottom and right, and
        // the remaining pixels are unchanged.
        EXPECT_TRUE(samePixels(out, input(cv::Rect(cv::Point(), r.expected))));
    }
}

TEST_F(LensCorrection, InputOutsideTheContractComesBackUncorrected)
{
    TLensfun matched;
    ASSERT_EQ(matched.setup(withExif(cv::Mat(8, 8, CV_16UC3), canonAt24mm())), 0);
    // This instance never has setup called, so automatic mode finds no matched lens.
    TLensfun unmatched;
    const cv::Mat rgb16 = texture16(64, 48, 3, 2);
    cv::Mat rgb8, two16, grey16, rgba16;
    // Dividing by 257 maps the 16-bit range onto 8 bits exactly, as 65535 / 257 = 255.
    rgb16.convertTo(rgb8, CV_8U, 1.0 / 257.0);
    cv::extractChannel(rgb16, grey16, 1);
    cv::merge(std::vector<cv::Mat>{grey16, grey16}, two16);
    cv::cvtColor(rgb16, rgba16, cv::COLOR_RGB2RGBA);
    struct Row
    {
        const char* what;
        TLensfun* lf;
        cv::Mat pixels;
        bool autoMode;
    } rows[] = {
        {"8-bit, manual", &matched, rgb8, false},
        {"8-bit, automatic", &matched, rgb8, true},
        {"one channel", &matched, grey16, false},
        {"two channels", &matched, two16, false},
        {"four channels, automatic", &matched, rgba16, true},
        {"automatic without a matched lens", &unmatched, rgb16, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        vltest::MessageLog log;
        // These slider values are far above the thresholds, so unchanged pixels in the manual rows
        // mean the input was refused.
        const TSMat out = r.lf->proc(TSMat(r.pixels), r.autoMode, 5.0f, 2.0f, 2.0f, -0.3f, 0.0f);
        EXPECT_TRUE(samePixels(out.mat(), r.pixels));
        EXPECT_TRUE(log.contains("ERROR!!!"));
    }
    // A raw image is still cut to its crop size before it is refused.
    const TSMat raw8 = withExif(cv::Mat(200, 400, CV_8UC3, cv::Scalar::all(9)),
                                {{"Exif.Photo.PixelXDimension", "398"}, {"Exif.Photo.PixelYDimension", "199"}});
    EXPECT_EQ(matched.proc(raw8, true).mat().size(), cv::Size(398, 199));
}
