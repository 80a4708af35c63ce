/*
 * Tests the healing processor through lists of stroke commands. A command is built from a mask
 * radius and relative points, setInput() sets the image, and applyCmdList() brings the working
 * image in line with the whole list: a longer list heals more, a shorter one undoes, an empty one
 * returns the input. Results are compared with the input inside and outside the stroke's mask,
 * which strokeMask() supplies. The tests also hold on to earlier results, to show that later work
 * never writes into pixels already handed out.
 */
#include "corvane/healing/spotheal/thealingproc.h"
#include "core/testimages.h"
#include "corvane/tworkerprogress.h"
#include <QtCore/QThread>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// Points are fractions of the image size, not pixels, so the same command fits images of any size.
QVariantMap strokeCmd(std::initializer_list<QPointF> points, float maskRadius)
{
    QVariantMap cmd = THealingProc::newHealCmd(maskRadius);
    for (const QPointF& p : points)
        THealingProc::addStrokePoint(cmd, p);
    return cmd;
}

// The stroke's pixels on the whole image, as the processor paints them.
cv::Mat fullMask(const THealingProc& proc, const QVariantMap& cmd, cv::Size size)
{
    // The mask covers just the stroke's box, so it is placed at its offset on a black image of
    // full size. An empty mask leaves that image black.
    const TSMat m = proc.strokeMask(cmd.value("stroke").toList(), cmd.value("maskRadius").toFloat());
    cv::Mat full = cv::Mat::zeros(size, CV_8UC1);
    if (!m.isEmpty())
        m.mat().copyTo(full(cv::Rect(m.offset().x(), m.offset().y(), m.width(), m.height())));
    return full;
}

// Root mean square error per channel value inside the mask. A difference of 2 in every channel
// over 5 pixels has the norm sqrt(5 * 3 * 4), and dividing by sqrt(3 * 5) gives 2. The images need
// three channels and the mask at least one set pixel, or the divisor is wrong or zero.
double rmse(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask)
{
    cv::Mat da, db;
    a.convertTo(da, CV_64F);
    b.convertTo(db, CV_64F);
    const double n = cv::norm(da, db, cv::NORM_L2, mask);
    return n / std::sqrt(3.0 * cv::countNonZero(mask));
}

bool same(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type come first, because cv::norm throws when they differ; the short circuit keeps
    // it from being called then.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

} // namespace

TEST(THealingProc, HealsAPhotoAsWellAsTeleaAndTouchesNothingElse)
{
    struct Case
    {
        const char* photo;
        QPointF at;
    };
    for (const Case& c : {Case{"chelsea.png", {0.42, 0.6}}, Case{"coffee.png", {0.3, 0.7}},
                          Case{"astronaut.png", {0.7, 0.35}}}) {
        SCOPED_TRACE(c.photo);
        // Scaled by 257 to spread 8-bit values over the full 16-bit range.
        const cv::Mat in16 = vltest::loadPhoto(c.photo, 3, CV_16U, 257.0);
        ASSERT_FALSE(in16.empty());
        const TSMat input(in16);
        std::srand(11);
        THealingProc proc(nullptr);
        proc.setInput(input);
        const QVariantMap cmd = strokeCmd({c.at}, 0.03f);
        proc.applyCmdList({cmd});
        const cv::Mat out = proc.workingImage().mat();
        const cv::Mat hole = fullMask(proc, cmd, in16.size());
        // A tiny or empty hole would make the error figures meaningless.
        ASSERT_GT(cv::countNonZero(hole), 200);

        // The hole is blanked in both copies, so whatever still differs was changed outside the
        // stroke.
        EXPECT_TRUE(same(out.clone().setTo(0, hole), in16.clone().setTo(0, hole)));
        EXPECT_TRUE(same(input.mat(), in16));

        cv::Mat in8, telea;
        in16.convertTo(in8, CV_8U, 1.0 / 257.0);
        // Telea's method runs on the 8-bit image with the same hole, which gives a yardstick for
        // each photo.
        cv::inpaint(in8, hole, telea, 3, cv::INPAINT_TELEA);
        // The error is in 16-bit units; dividing by 257 makes it comparable with the 8-bit one.
        const double ours = rmse(out, in16, hole) / 257.0;
        const double theirs = rmse(telea, in8, hole);
        std::printf("%s: heal RMSE %.2f, Telea RMSE %.2f (8-bit units)\n", c.photo, ours, theirs);
        EXPECT_LE(ours, 2.0 * theirs);
    }
}

TEST(THealingProc, PeriodicTextureIsContinuedClosely)
{
    // Period 16, a multiple of the reduction 2 that a small stroke gets.
    cv::Mat tex(200, 240, CV_16UC3);
    for (int y = 0; y < tex.rows; ++y)
        for (int x = 0; x < tex.cols; ++x) {
            const double a = 2 * M_PI * x / 16.0, b = 2 * M_PI * y / 16.0;
            // The offsets and amplitudes keep every value within 16 bits: the first channel stays
            // between 16768 and 48768.
            tex.at<cv::Vec3w>(y, x) = cv::Vec3w(ushort(32768 + 16000 * std::sin(a) * std::cos(b)),
                                                ushort(30000 + 12000 * std::cos(a + b)), ushort(20000 + 9000 * std::sin(b)));
        }
    std::srand(4);
    THealingProc proc(nullptr);
    proc.setInput(TSMat(tex));
    // The radius is round(200 * 0.05) = 10, so the hole is 21 pixels across, wider than one period
    // of 16. The pattern has to be continued from outside and cannot be guessed from the nearest
    // edge alone.
    const QVariantMap cmd = strokeCmd({{0.5, 0.5}}, 0.05f);
    proc.applyCmdList({cmd});
    const cv::Mat hole = fullMask(proc, cmd, tex.size());
    const double err = rmse(proc.workingImage().mat(), tex, hole) / 65535.0;
    std::printf("periodic texture: heal RMSE %.4f of the range\n", err);
    // 0.02 of the range is about 1310 of 65535 levels, against amplitudes of 9000 to 16000.
    EXPECT_LT(err, 0.02);
}

TEST(THealingProc, ReplayUndoAndSharedResults)
{
    const cv::Mat in16 = vltest::loadPhoto("chelsea.png", 3, CV_16U, 257.0);
    ASSERT_FALSE(in16.empty());
    const TSMat input(in16.clone());
    std::srand(2);
    THealingProc proc(nullptr);
    proc.setInput(input);
    const QVariantMap c1 = strokeCmd({{0.3, 0.4}, {0.36, 0.42}}, 0.02f);
    const QVariantMap c2 = strokeCmd({{0.34, 0.45}}, 0.03f);  // overlaps c1

    proc.applyCmdList({c1});
    const TSMat r1 = proc.workingImage();
    // r1 is the handle that was given out, while the clone is a deep copy. Comparing the two later
    // reveals any write into the shared pixels.
    const cv::Mat r1Pixels = r1.matClone();
    EXPECT_FALSE(same(r1Pixels, in16));
    EXPECT_NE(r1.uid(), input.uid());

    // The list starts with the command already applied, so it extends the earlier state by one
    // stroke.
    proc.applyCmdList({c1, c2});
    const TSMat r2 = proc.workingImage();
    const cv::Mat r2Pixels = r2.matClone();
    EXPECT_TRUE(same(r1.mat(), r1Pixels)) << "an earlier result changed under a later heal";
    EXPECT_FALSE(same(r2Pixels, r1Pixels));

    // Undo of the last stroke: its box comes back byte for byte.
    proc.applyCmdList({c1});
    // The shorter list drops the last stroke, and the record of applied commands shrinks with it.
    EXPECT_EQ(proc.appliedCmds().size(), 1);
    EXPECT_TRUE(same(proc.workingImage().mat(), r1Pixels));
    EXPECT_TRUE(same(r2.mat(), r2Pixels)) << "an earlier result changed under an undo";
    // Equal pixels, but a new uid: anyone comparing uids must see the undo as a change.
    EXPECT_NE(proc.workingImage().uid(), r1.uid());

    // A list of the same length with other content is not re-applied.
    const uint before = proc.workingImage().uid();
    proc.applyCmdList({strokeCmd({{0.8, 0.8}}, 0.05f)});
    EXPECT_EQ(proc.workingImage().uid(), before);
    EXPECT_TRUE(same(proc.workingImage().mat(), r1Pixels));

    // Emptied: the input itself, untouched.
    proc.applyCmdList({});
    // The uid equals the input's, so this is the original image and not a copy restored to the
    // same pixels.
    EXPECT_EQ(proc.workingImage().uid(), input.uid());
    EXPECT_TRUE(same(proc.workingImage().mat(), in16));
    EXPECT_TRUE(proc.appliedCmds().isEmpty());

    // A new input re-applies the whole list on it.
    proc.applyCmdList({c1, c2});
    const TSMat other(in16.clone());
    proc.setInput(other);
    // Setting an input forgets the applied commands; the next call therefore starts from the first
    // stroke.
    EXPECT_TRUE(proc.appliedCmds().isEmpty());
    proc.applyCmdList({c1, c2});
    EXPECT_EQ(proc.appliedCmds().size(), 2);
    EXPECT_TRUE(same(other.mat(), in16));
    cv::Mat both = fullMask(proc, c1, in16.size()) | fullMask(proc, c2, in16.size());
    // The strokes overlap, so the union of both masks is blanked before the rest is compared.
    EXPECT_TRUE(same(proc.workingImage().mat().clone().setTo(0, both), in16.clone().setTo(0, both)));
    EXPECT_FALSE(same(proc.workingImage().mat(), in16));
}

TEST(THealingProc, StrokeMaskGeometry)
{
    THealingProc proc(nullptr);
    proc.setInput(TSMat(cv::Mat(80, 100, CV_16UC3, cv::Scalar::all(1000))));
    // r = round(80 * 0.05) = 4: a disc of diameter 9 in a box of 11.
    TSMat m = proc.strokeMask({QVariant::fromValue(QPointF(0.5, 0.5))}, 0.05f);
    ASSERT_FALSE(m.isEmpty());
    // The centre is at (50, 40). The disc reaches 4 to each side and the box one pixel more, so it
    // starts at (45, 35) and is 11 wide.
    EXPECT_EQ(m.offset(), QPoint(45, 35));
    EXPECT_EQ(m.size(), QSize(11, 11));
    EXPECT_EQ(cv::countNonZero(m.mat().row(5)), 9);
    EXPECT_EQ(cv::countNonZero(m.mat().col(5)), 9);
    // The mask is strictly 0 or 255, with no smoothed edge.
    EXPECT_EQ(cv::countNonZero((m.mat() != 0) & (m.mat() != 255)), 0);

    m = proc.strokeMask({QVariant::fromValue(QPointF(0.5, 0.5))}, 0.0f);
    // A radius of zero still marks the pixel under the point.
    EXPECT_EQ(cv::countNonZero(m.mat()), 1);

    // Over the left edge: box and mask clipped to the image.
    m = proc.strokeMask({QVariant::fromValue(QPointF(-0.1, 0.5)), QVariant::fromValue(QPointF(0.2, 0.5))}, 0.05f);
    EXPECT_EQ(m.offset(), QPoint(0, 35));
    // The stroke runs from x = -10 to x = 20. Its right end reaches 20 + 4 = 24, which leaves 25
    // pixels from column 0, and the box's extra column makes the width 26.
    EXPECT_EQ(m.width(), 26);
    EXPECT_EQ(cv::countNonZero(m.mat().row(5)), 25);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(proc.strokeMask({}, 0.05f).isEmpty());
    EXPECT_TRUE(proc.strokeMask({QVariant::fromValue(QPointF(1e12, -1e12))}, 0.05f).isEmpty());
    EXPECT_TRUE(proc.strokeMask({QVariant::fromValue(QPointF(nan, 0.5))}, 0.05f).isEmpty());
    // A NaN point is dropped by itself; the valid one gives the same box as it does alone.
    m = proc.strokeMask({QVariant::fromValue(QPointF(nan, 0.5)), QVariant::fromValue(QPointF(0.5, 0.5))}, 0.05f);
    EXPECT_EQ(m.offset(), QPoint(45, 35));
}

// Runs unusual images and strokes on a second thread and checks that no exception escapes, that
// progress ends properly and that each command is recorded.
TEST(THealingProc, DegenerateStrokesOnTheProcessingThread)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    cv::Mat noise(40, 40, CV_16UC3);
    cv::RNG(9).fill(noise, cv::RNG::UNIFORM, 0, 65536);
    struct Case
    {
        const char* what;
        cv::Mat image;
        QVariantList cmds;
        // When true, the pixels must equal the input; false makes no claim about them.
        bool pixelsKept;
        bool healed = false;  // a stroke was healed (its box saved), if without visible change
    };
    const Case cases[] = {
        {"1x1 image", cv::Mat(1, 1, CV_16UC3, cv::Scalar::all(7)), {strokeCmd({{0.5, 0.5}}, 0.1f)}, true},
        {"5x5 image", cv::Mat(5, 5, CV_16UC3, cv::Scalar::all(7)), {strokeCmd({{0.2, 0.2}, {0.8, 0.8}}, 0.2f)}, true},
        {"hole over the whole crop", noise, {strokeCmd({{0.5, 0.5}}, 1.0f)}, true},
        {"flat crop", cv::Mat(120, 100, CV_16UC3, cv::Scalar::all(6000)), {strokeCmd({{0.5, 0.5}}, 0.05f)}, true, true},
        {"points far outside or NaN", noise,
         {strokeCmd({{1e30, -1e30}}, 0.05f), strokeCmd({{nan, nan}}, 0.05f), strokeCmd({{-1e9, 0.5}, {nan, 0.2}}, 0.05f),
          strokeCmd({{0.5, 0.5}}, std::numeric_limits<float>::infinity()), strokeCmd({{nan, 0.2}, {0.5, 0.5}}, 0.1f)},
         false, true},
        {"8-bit input", cv::Mat(60, 60, CV_8UC3, cv::Scalar(1, 2, 3)), {strokeCmd({{0.5, 0.5}}, 0.1f)}, true},
        {"empty stroke", noise, {THealingProc::newHealCmd(0.1f), QVariantMap{{"type", "other"}, {"uid", 12345u}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TWorkerProgress progress;
        std::vector<float> values;
        // A direct connection runs the lambda in the emitting thread, so no event loop is needed.
        // The vector is read only once the worker has finished.
        QObject::connect(&progress, &TWorkerProgress::progressChanged, &progress,
                         [&values](float v) { values.push_back(v); }, Qt::DirectConnection);
        THealingProc proc(&progress);
        // A clone, so that c.image stays an independent reference for the comparison below.
        const TSMat input(c.image.clone());
        bool escaped = false;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            // An exception must not leave the thread's function, as that would end the program. It
            // is turned into a flag that the test can check.
            try {
                std::srand(1);
                proc.setInput(input);
                proc.applyCmdList(c.cmds);
            } catch (...) {
                escaped = true;
            }
        }));
        thread->start();
        ASSERT_TRUE(thread->wait(60000));
        EXPECT_FALSE(escaped);
        ASSERT_FALSE(values.empty());
        EXPECT_NEAR(values.back(), 0.99f, 1e-4f);
        // An open session would map this value into its own range, so getting 0.25 back unchanged
        // shows that all were closed.
        progress.set(0.25f);
        EXPECT_FLOAT_EQ(values.back(), 0.25f) << "a progress session was left open";
        // Commands that healed nothing are recorded too, which keeps this list in step with the
        // caller's.
        EXPECT_EQ(proc.appliedCmds().size(), c.cmds.size());
        EXPECT_NE(proc.workingImage().uid(), input.uid());
        if (c.pixelsKept) {
            EXPECT_TRUE(same(proc.workingImage().mat(), c.image));
        }
        int saved = 0;
        // A healed stroke carries its saved box under undoRoi; where that is missing or empty,
        // nothing was healed.
        for (const QVariant& v : proc.appliedCmds())
            saved += v.toMap().value("undoRoi").value<TSMat>().isEmpty() ? 0 : 1;
        EXPECT_EQ(saved > 0, c.healed);
    }
}
