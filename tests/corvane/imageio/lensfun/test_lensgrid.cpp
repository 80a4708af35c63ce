// The lens grid's coordinates against lensfun's own, row for row, and the
// corrections through remap's fixed-point maps against lensfun's coordinates
// through cv::remap's floating-point ones.
#include "imageio/lensfuntestsupport.h"
#include "corvane/imageio/lensgrid.h"
#include "corvane/imageio/lensrows_p.h"
#include "core/baselineforms.h"
#include <opencv2/imgproc.hpp>
#include <cmath>
#include <cstring>

using namespace lenstest;

namespace {

// The manual mode's lens for slider values, as the correction builds it.
struct ManualLens
{
    lfLens lens;
    int flags = 0;

    ManualLens(float distortion, float caR, float caB)
    {
        lens.CropFactor = 1.0f;
        lens.Type = LF_RECTILINEAR;
        const float k1 = float(0.1f * distortion) * -1.0f;
        if (std::fabs(k1) > 1e-4f) {
            const lfLensCalibDistortion calib = {LF_DIST_MODEL_POLY3, 8.0f, {k1, 0.0f, 0.0f}};
            lens.AddCalibDistortion(&calib);
            flags |= LF_MODIFY_DISTORTION | LF_MODIFY_SCALE;
        }
        if (std::fabs(caR) > 1e-4f || std::fabs(caB) > 1e-4f) {
            const lfLensCalibTCA calib = {LF_TCA_MODEL_LINEAR, 8.0f, {1.0f + 0.005f * caR, 1.0f + 0.005f * caB}};
            lens.AddCalibTCA(&calib);
            flags |= LF_MODIFY_TCA;
        }
    }

    LensGrid::Setup setup() const
    {
        LensGrid::Setup s;
        s.lens = &lens;
        s.flags = flags;
        return s;
    }
};

std::unique_ptr<lfModifier> modifierFor(const lfLens& lens, int flags, cv::Size size, float crop = 1.0f,
                                        float focal = 0.0f)
{
    auto m = std::make_unique<lfModifier>(&lens, crop, size.width, size.height);
    m->Initialize(&lens, LF_PF_U16, focal, 1.0f, 1.0f, 0.0f, LF_RECTILINEAR, flags, false);
    return m;
}

// lensfun's coordinates of row y, one row at a time into a buffer of its own
// (its answers depend on the buffer's alignment; this is the correction's).
std::vector<float> lensfunRow(const lfModifier& m, int y, int width)
{
    std::vector<float> coords(size_t(6) * size_t(width));
    EXPECT_TRUE(m.ApplySubpixelGeometryDistortion(0.0f, float(y), width, 1, coords.data()));
    return coords;
}

// The rows whose grid coordinates differ from lensfun's in any bit.
int rowsDiffering(const LensGrid& grid, const lfModifier& m, cv::Size size)
{
    std::vector<cv::Vec2f> ours[3];
    cv::Vec2f* rows[3];
    for (int c = 0; c < 3; ++c) {
        ours[c].resize(size_t(size.width));
        rows[c] = ours[c].data();
    }
    int differing = 0;
    for (int y = 0; y < size.height; ++y) {
        const std::vector<float> theirs = lensfunRow(m, y, size.width);
        grid.row(y, rows);
        bool same = true;
        for (int i = 0; i < size.width && same; ++i)
            for (int c = 0; c < 3; ++c)
                same = same && std::memcmp(&theirs[size_t(6 * i + 2 * c)], &ours[c][size_t(i)], sizeof(cv::Vec2f)) == 0;
        differing += same ? 0 : 1;
    }
    return differing;
}

// The image through lensfun's coordinates, row by row, as floating-point maps
// into one cv::remap per channel (alpha by green's map).
cv::Mat remappedByLensfun(const cv::Mat& image, const lfModifier& m)
{
    std::vector<cv::Mat> maps(3);
    for (cv::Mat& map : maps)
        map.create(image.size(), CV_32FC2);
    for (int y = 0; y < image.rows; ++y) {
        const std::vector<float> coords = lensfunRow(m, y, image.cols);
        for (int c = 0; c < 3; ++c)
            for (int x = 0; x < image.cols; ++x)
                maps[size_t(c)].at<cv::Vec2f>(y, x) = cv::Vec2f(coords[size_t(6 * x + 2 * c)], coords[size_t(6 * x + 2 * c + 1)]);
    }
    std::vector<cv::Mat> planes, out(size_t(image.channels()));
    cv::split(image, planes);
    for (int c = 0; c < image.channels(); ++c)
        cv::remap(planes[size_t(c)], out[size_t(c)], maps[size_t(c < 3 ? c : 1)], cv::noArray(), cv::INTER_CUBIC,
                  cv::BORDER_CONSTANT, 0);
    cv::Mat result;
    cv::merge(out, result);
    return result;
}

} // namespace

// Sizes with every remainder of a row's samples over lensfun's groups of four
// (width 7: 21 samples, 6: 18, 5: 15, 4: 12), portrait and landscape, the
// smallest image and a full-width one; the sliders at both ends and between.
// The grid's rows take their form from OpenCV's detection as every kernel
// does: OPENCV_CPU_DISABLE (this program's narrower-path run) and
// cv::setUseOptimized(false) reach them.
TEST(LensGrid, RowKernelsFollowOpenCVsDetection)
{
    EXPECT_EQ(&LensRows::chosen() == &LensRows::avx2, vltest::avx2FormExpected());
    vltest::BaselineForms baseline;
    EXPECT_NE(&LensRows::chosen(), &LensRows::avx2);
}

TEST(LensGrid, GivesLensfunsCoordinatesOnEveryRowOfEveryManualCorrection)
{
    const cv::Size sizes[] = {{1201, 801}, {800, 1203}, {6000, 9}, {7, 5}, {6, 6}, {5, 7}, {4, 3}, {1, 1}, {2, 2}};
    struct Sliders
    {
        float distortion, caR, caB;
    };
    const Sliders sliders[] = {{5, 0, 0}, {-5, 0, 0}, {0.3f, 0, 0}, {0, 3, -2}, {0, -5, 0},
                               {2, 1, -1}, {-2.5f, 5, 5}, {0.01f, 0, 0.5f}};
    for (const cv::Size& size : sizes) {
        for (const Sliders& s : sliders) {
            const ManualLens manual(s.distortion, s.caR, s.caB);
            const auto m = modifierFor(manual.lens, manual.flags, size);
            const LensGrid grid(*m, manual.setup(), size);
            const std::string what = std::to_string(size.width) + "x" + std::to_string(size.height) + " distortion " +
                                     std::to_string(s.distortion) + " ca " + std::to_string(s.caR) + " " +
                                     std::to_string(s.caB);
            ASSERT_FALSE(grid.empty()) << what;
            EXPECT_EQ(rowsDiffering(grid, *m, size), 0) << what;
        }
    }
}

// Lenses as the database describes them: PTLens distortions and third-order
// polynomial chromatic aberrations (with and without their root term), on a
// sensor cropped against the calibration's and of another aspect ratio, at a
// focal length between two calibrations.
TEST(LensGrid, GivesLensfunsCoordinatesOnEveryRowForDatabaseModels)
{
    struct Case
    {
        const char* what;
        lfDistortionModel distortion;
        float d[3];
        lfTCAModel tca;
        float t[6];
    };
    const Case cases[] = {
        {"ptlens, poly3 tca", LF_DIST_MODEL_PTLENS, {0.017f, -0.049f, 0.0f}, LF_TCA_MODEL_POLY3,
         {1.0011673f, 1.000182f, 0.0f, 0.0f, -0.0000336f, -0.0000857f}},
        {"ptlens with c, poly3 tca with root", LF_DIST_MODEL_PTLENS, {0.01f, -0.03f, 0.02f}, LF_TCA_MODEL_POLY3,
         {1.0004f, 0.9996f, 0.0003f, -0.0002f, 0.0001f, 0.00005f}},
        {"poly3, poly3 tca", LF_DIST_MODEL_POLY3, {-0.012f, 0.0f, 0.0f}, LF_TCA_MODEL_POLY3,
         {0.9998f, 1.0003f, 0.0f, 0.0f, 0.00002f, -0.00004f}},
        {"ptlens alone", LF_DIST_MODEL_PTLENS, {0.0f, 0.008f, 0.0f}, LF_TCA_MODEL_NONE, {}},
        {"poly3 tca alone", LF_DIST_MODEL_NONE, {}, LF_TCA_MODEL_POLY3, {1.0002f, 0.9997f, 0.0f, 0.0f, 0.0001f, 0.0f}},
    };
    const cv::Size sizes[] = {{1200, 801}, {601, 900}, {6000, 5}, {7, 5}, {5, 7}, {6, 2}};
    for (const Case& k : cases) {
        lfLens lens;
        lens.CropFactor = 1.5f;
        lens.AspectRatio = 1.333f;
        lens.Type = LF_RECTILINEAR;
        int flags = LF_MODIFY_VIGNETTING;
        for (float focal : {18.0f, 55.0f}) {
            const float scale = focal / 18.0f;
            if (k.distortion != LF_DIST_MODEL_NONE) {
                const lfLensCalibDistortion c = {k.distortion, focal, {k.d[0] * scale, k.d[1] * scale, k.d[2]}};
                lens.AddCalibDistortion(&c);
                flags |= LF_MODIFY_DISTORTION | LF_MODIFY_SCALE;
            }
            if (k.tca != LF_TCA_MODEL_NONE) {
                const lfLensCalibTCA c = {k.tca, focal, {k.t[0], k.t[1], k.t[2], k.t[3], k.t[4] * scale, k.t[5]}};
                lens.AddCalibTCA(&c);
                flags |= LF_MODIFY_TCA;
            }
        }
        for (const cv::Size& size : sizes) {
            const auto m = modifierFor(lens, flags, size, 1.6f, 35.0f);
            LensGrid::Setup setup;
            setup.lens = &lens;
            setup.crop = 1.6f;
            setup.focal = 35.0f;
            setup.flags = flags;
            const LensGrid grid(*m, setup, size);
            const std::string what = std::string(k.what) + " " + std::to_string(size.width) + "x" +
                                     std::to_string(size.height);
            ASSERT_FALSE(grid.empty()) << what;
            EXPECT_EQ(rowsDiffering(grid, *m, size), 0) << what;
        }
    }
}

// The grid holds only what lensfun gives: a modifier whose steps differ from
// the setup's, or steps it does not compute, leave it empty.
TEST(LensGrid, StaysEmptyWhereItWouldNotGiveLensfunsCoordinates)
{
    const cv::Size size(300, 200);
    const ManualLens manual(2.0f, 1.0f, -1.0f);
    const ManualLens stronger(2.5f, 1.0f, -1.0f);
    const ManualLens redder(2.0f, 1.5f, -1.0f);
    EXPECT_TRUE(LensGrid(*modifierFor(stronger.lens, stronger.flags, size), manual.setup(), size).empty())
        << "another distortion";
    EXPECT_TRUE(LensGrid(*modifierFor(redder.lens, redder.flags, size), manual.setup(), size).empty())
        << "another chromatic aberration";
    EXPECT_TRUE(LensGrid(*modifierFor(manual.lens, manual.flags, cv::Size(301, 200)), manual.setup(), size).empty())
        << "another size";

    lfLens poly5;
    poly5.CropFactor = 1.0f;
    poly5.Type = LF_RECTILINEAR;
    const lfLensCalibDistortion p5 = {LF_DIST_MODEL_POLY5, 8.0f, {0.01f, -0.04f, 0.0f}};
    poly5.AddCalibDistortion(&p5);
    LensGrid::Setup s;
    s.lens = &poly5;
    s.flags = LF_MODIFY_DISTORTION | LF_MODIFY_SCALE;
    EXPECT_TRUE(LensGrid(*modifierFor(poly5, s.flags, size), s, size).empty()) << "a fifth-order distortion";

    lfLens fisheye = manual.lens;
    fisheye.Type = LF_FISHEYE;
    s = manual.setup();
    s.lens = &fisheye;
    s.flags |= LF_MODIFY_GEOMETRY;
    EXPECT_TRUE(LensGrid(*modifierFor(fisheye, s.flags, size), s, size).empty()) << "a change of projection";
}

// What the user gets: the manual correction, through the grid and remap's
// fixed-point maps, bit for bit what lensfun's coordinates give through
// cv::remap, alpha moved as green; and the automatic one likewise (a matched
// lens's PTLens distortion and polynomial chromatic aberration), its
// vignetting applied by lensfun beforehand.
TEST(LensGrid, CorrectionsGiveTheBitsOfLensfunsCoordinatesThroughRemap)
{
    const cv::Mat rgb = texture16(1000, 700, 3, 5);
    std::vector<cv::Mat> planes;
    cv::split(rgb, planes);
    planes.push_back(texture16(1000, 700, 1, 6));
    cv::Mat rgba;
    cv::merge(planes, rgba);
    for (const cv::Mat& image : {rgb, rgba}) {
        const ManualLens manual(3.0f, 2.0f, -1.5f);
        TLensfun lf;
        const cv::Mat out = lf.proc(TSMat(image), false, 3.0f, 2.0f, -1.5f).mat();
        EXPECT_TRUE(samePixels(out, remappedByLensfun(image, *modifierFor(manual.lens, manual.flags, image.size()))))
            << image.channels() << " channels";
    }
}

using LensGridAutomatic = LensfunTest;

TEST_F(LensGridAutomatic, CorrectionGivesTheBitsOfLensfunsCoordinatesThroughRemap)
{
    const cv::Mat image = texture16(900, 600, 3, 7);
    TLensfun lf;
    ASSERT_EQ(lf.setup(withExif(image, canonAt24mm(), false)), 0);
    const cv::Mat out = lf.proc(withExif(image, canonAt24mm(), false), true).mat();

    const LensOpt o = lf.lensOpt();
    lfModifier m(o.lens, o.cropFactor, image.cols, image.rows);
    m.Initialize(o.lens, LF_PF_U16, o.focalLength, o.aperture, o.distance, o.scale, o.type, o.modifyFlags, false);
    // lensfun's vignetting row by row, as the correction asks it for its gains
    // (a call for the whole image steps its y by its own sums).
    cv::Mat lit = image.clone();
    for (int y = 0; y < lit.rows; ++y)
        m.ApplyColorModification(lit.ptr(y), 0.0f, float(y), lit.cols, 1, LF_CR_3(RED, GREEN, BLUE), 0);
    EXPECT_TRUE(samePixels(out, remappedByLensfun(lit, m)));

    EXPECT_FALSE(LensGrid(m, o.gridSetup(), image.size()).empty()) << "the matched lens's coordinates come from the grid";
}
