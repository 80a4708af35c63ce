/*
 * Checks alpha matting on composites whose true matte is known. A soft disc serves as alpha, two
 * pictures are mixed through it, and a trimap is derived from the same alpha, so the solver's
 * error can be measured. Image and trimap reach SharedMatting as files, and the calls go in a
 * fixed order: load image, load trimap, solve, then read or save the matte. Other tests break this
 * order, feed unusable files, or copy a loaded solver and expect each copy to solve alone.
 */
#include "corvane/matting/sharedmatting.h"
#include "core/testimages.h"
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>
#include <opencv2/alphamat.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <cmath>

namespace {

// A disc matte whose edge ramps from 1 to 0 over `ramp` pixels around `radius`.
cv::Mat softDisc(cv::Size size, double radius, double ramp)
{
    cv::Mat a(size, CV_64FC1);
    const double cx = size.width / 2.0, cy = size.height / 2.0;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
            // Measured from the pixel's centre, so the disc is symmetric in the image.
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            // The ramp is centred on the radius. With radius 20 and ramp 6, alpha is 1 up to a
            // distance of 17, 0.5 at 20 and 0 from 23 on.
            a.at<double>(y, x) = std::min(1.0, std::max(0.0, (radius + ramp / 2 - d) / ramp));
        }
    return a;
}

// Mixes in floating point, so rounding happens once, in the last conversion. Alpha is repeated
// over three channels because mul works element by element on matrices of the same type.
cv::Mat composite(const cv::Mat& fg, const cv::Mat& bg, const cv::Mat& alpha)
{
    cv::Mat f, b, a3, out;
    fg.convertTo(f, CV_64FC3);
    bg.convertTo(b, CV_64FC3);
    cv::merge(std::vector<cv::Mat>(3, alpha), a3);
    // Scalar::all is needed: a plain 1.0 would fill only the first channel of the scalar.
    cv::Mat mix = f.mul(a3) + b.mul(cv::Scalar::all(1.0) - a3);
    mix.convertTo(out, CV_8UC3);
    return out;
}

// Sure foreground and background away from the soft edge; unknown around it.
cv::Mat trimapOf(const cv::Mat& alpha, int band)
{
    // softDisc clamps to exactly 0 and 1, so comparing with these values finds the sure pixels.
    // The results are masks of 0 and 255.
    cv::Mat fg = alpha >= 1.0, bg = alpha <= 0.0;
    const cv::Mat k = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * band + 1, 2 * band + 1));
    // Both sure areas shrink by band pixels, which widens the unknown ring on either side. For
    // radius 20, ramp 6 and band 3 it runs from about 14 to 26. The image border does not eat into
    // the background, as erosion ignores what lies outside.
    cv::erode(fg, fg, k);
    cv::erode(bg, bg, k);
    cv::Mat tri(alpha.size(), CV_8UC1, cv::Scalar(128));
    tri.setTo(255, fg);
    tri.setTo(0, bg);
    return tri;
}

// Mean difference over the unknown pixels, on a scale of 0 to 1. Without any unknown pixel the
// mean is 0, so a caller should know that there are some.
double bandError(const cv::Mat& matte8, const cv::Mat& alpha, const cv::Mat& tri)
{
    cv::Mat m;
    matte8.convertTo(m, CV_64F, 1.0 / 255.0);
    cv::Mat err;
    cv::absdiff(m, alpha, err);
    return cv::mean(err, tri == 128)[0];
}

// Keeps the input files on disk for as long as the object lives; the folder goes with it.
struct Files
{
    // Must stay the first member: members are initialised in the order of declaration, and both
    // paths are built from it.
    QTemporaryDir dir;
    std::string image, trimap;
    Files(const cv::Mat& img, const cv::Mat& tri)
        : image(dir.filePath("image.png").toStdString())
        , trimap(dir.filePath("trimap.png").toStdString())
    {
        // PNG loses nothing, so the solver sees exactly the pixels composed here.
        cv::imwrite(image, img);
        cv::imwrite(trimap, tri);
    }
};

cv::Mat solve(const Files& f)
{
    SharedMatting sm;
    EXPECT_TRUE(sm.loadImage(f.image.c_str()));
    EXPECT_TRUE(sm.loadTrimap(f.trimap.c_str()));
    EXPECT_TRUE(sm.solveAlpha());
    // Cloned because the solver ends with this function.
    return sm.matte().clone();
}

} // namespace

TEST(SharedMatting, TwoColourCompositeWithSoftDisc)
{
    const cv::Size size(80, 70);
    const cv::Mat alpha = softDisc(size, 20, 6);
    const cv::Mat img = composite(cv::Mat(size, CV_8UC3, cv::Scalar(30, 160, 220)),
                                  cv::Mat(size, CV_8UC3, cv::Scalar(200, 60, 40)), alpha);
    const cv::Mat tri = trimapOf(alpha, 3);
    // Guards the error measured below, which would be 0 for an empty band.
    ASSERT_GT(cv::countNonZero(tri == 128), 300);
    const Files files(img, tri);
    const cv::Mat matte = solve(files);
    ASSERT_EQ(matte.size(), size);
    EXPECT_EQ(cv::countNonZero((matte != 0) & (tri == 0)), 0);
    const double err = bandError(matte, alpha, tri);
    std::printf("two-colour disc: mean alpha error %.4f in the unknown band\n", err);
    // An error of 0.05 is about 13 of 255 grey levels.
    EXPECT_LT(err, 0.05);
    EXPECT_TRUE(cv::countNonZero((matte != 255) & (tri == 255)) == 0);

    // The saved matte reads back as the same image.
    const std::string out = files.dir.filePath("matte.png").toStdString();
    // A solver of its own, since solve() hands back only the matte.
    SharedMatting sm;
    ASSERT_TRUE(sm.loadImage(files.image.c_str()) && sm.loadTrimap(files.trimap.c_str()) && sm.solveAlpha());
    ASSERT_TRUE(sm.save(out.c_str()));
    // Read unchanged, as imread would otherwise turn the grey image into three channels.
    EXPECT_EQ(cv::norm(cv::imread(out, cv::IMREAD_UNCHANGED), matte, cv::NORM_INF), 0.0);
}

TEST(SharedMatting, TwoPhotosBesideInformationFlow)
{
    const cv::Size size(96, 96);
    cv::Mat fg = vltest::loadPhoto("astronaut.png", 3), bg = vltest::loadPhoto("coffee.png", 3);
    ASSERT_FALSE(fg.empty());
    ASSERT_FALSE(bg.empty());
    cv::resize(fg(cv::Rect(150, 60, 200, 200)), fg, size, 0, 0, cv::INTER_AREA);
    cv::resize(bg, bg, size, 0, 0, cv::INTER_AREA);
    const cv::Mat alpha = softDisc(size, 28, 6);
    const cv::Mat img = composite(fg, bg, alpha);
    const cv::Mat tri = trimapOf(alpha, 3);
    // The temporary Files lives until the whole expression is done, so its folder is still there
    // while solve() reads.
    const cv::Mat ours = solve(Files(img, tri));

    cv::Mat flow;
    // The second method is printed for comparison only; no limit is set on it.
    cv::alphamat::infoFlow(img, tri, flow);
    const double e1 = bandError(ours, alpha, tri), e2 = bandError(flow, alpha, tri);
    std::printf("two photos: mean alpha error %.4f shared sampling, %.4f information flow\n", e1, e2);
    EXPECT_LT(e1, 0.2);
}

// Nothing is marked 128, so the matte must repeat the trimap whatever the random image holds. The
// trimap is stored with three channels, which loadTrimap has to accept as well.
TEST(SharedMatting, KnownTrimapIsTheMatte)
{
    cv::Mat img(30, 40, CV_8UC3);
    cv::RNG(1).fill(img, cv::RNG::UNIFORM, 0, 256);
    cv::Mat tri = cv::Mat::zeros(30, 40, CV_8UC1);
    tri(cv::Rect(10, 5, 15, 12)).setTo(255);
    cv::Mat tri3;
    cv::cvtColor(tri, tri3, cv::COLOR_GRAY2BGR);
    const cv::Mat matte = solve(Files(img, tri3));
    EXPECT_EQ(cv::norm(matte, tri, cv::NORM_INF), 0.0);
}

TEST(SharedMatting, MissingOrMismatchedInputIsRefused)
{
    const cv::Mat alpha = softDisc(cv::Size(40, 40), 10, 4);
    const cv::Mat img = composite(cv::Mat(40, 40, CV_8UC3, cv::Scalar(255, 0, 0)), cv::Mat(40, 40, CV_8UC3, cv::Scalar(0, 0, 255)), alpha);
    const Files files(img, trimapOf(alpha, 2));
    const std::string small = files.dir.filePath("small.png").toStdString();
    cv::imwrite(small, cv::Mat(20, 40, CV_8UC1, cv::Scalar(128)));
    const std::string missing = files.dir.filePath("missing.png").toStdString();

    // One object goes through all the steps, so each refusal must also leave it fit for the next
    // attempt.
    SharedMatting sm;
    EXPECT_FALSE(sm.solveAlpha());
    EXPECT_FALSE(sm.loadImage(missing.c_str()));
    EXPECT_FALSE(sm.loadTrimap(missing.c_str()));
    EXPECT_FALSE(sm.save(files.dir.filePath("none.png").toStdString().c_str()));
    ASSERT_TRUE(sm.loadImage(files.image.c_str()));
    EXPECT_FALSE(sm.solveAlpha()) << "no trimap";
    // Loading succeeds, as a trimap alone is valid; the 40 x 20 size clashes with the 40 x 40
    // image only when solving.
    ASSERT_TRUE(sm.loadTrimap(small.c_str()));
    EXPECT_FALSE(sm.solveAlpha()) << "trimap of another size";
    ASSERT_TRUE(sm.loadTrimap(files.trimap.c_str()));
    EXPECT_TRUE(sm.solveAlpha());
    // A matte exists by now, so these two calls fail because of the path and the suffix, not for
    // want of a result.
    EXPECT_FALSE(sm.save(files.dir.filePath("no/such/folder/m.png").toStdString().c_str()));
    EXPECT_FALSE(sm.save(files.dir.filePath("m.unknownsuffix").toStdString().c_str()));
}

TEST(SharedMatting, CopiesAreIndependent)
{
    const cv::Mat alpha = softDisc(cv::Size(40, 40), 10, 4);
    const cv::Mat img = composite(cv::Mat(40, 40, CV_8UC3, cv::Scalar(20, 200, 20)), cv::Mat(40, 40, CV_8UC3, cv::Scalar(0, 0, 90)), alpha);
    const Files files(img, trimapOf(alpha, 2));
    SharedMatting a;
    ASSERT_TRUE(a.loadImage(files.image.c_str()));
    ASSERT_TRUE(a.loadImage(files.image.c_str()));  // a second load replaces the tables
    ASSERT_TRUE(a.loadTrimap(files.trimap.c_str()));
    // Comes from a separate solver, so it does not depend on any of the copies.
    const cv::Mat expected = solve(files);
    {
        // The copies end with this block, before a solves. If they shared tables with a, it would
        // then be working on freed memory.
        SharedMatting b(a);
        SharedMatting c;
        c = a;
        const SharedMatting& itself = c; // assignment to itself must leave it whole
        c = itself;
        ASSERT_TRUE(b.solveAlpha());
        ASSERT_TRUE(c.solveAlpha());
        EXPECT_EQ(cv::norm(b.matte(), expected, cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(c.matte(), expected, cv::NORM_INF), 0.0);
    }
    ASSERT_TRUE(a.solveAlpha());
    EXPECT_EQ(cv::norm(a.matte(), expected, cv::NORM_INF), 0.0);
}
