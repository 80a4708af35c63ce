// The mask a layer's command list draws, on a real photo: each kind of
// selection against a CPU or analytic reference, and incremental replay
// against a fresh full replay, pixel for pixel.
#include "gl/glfixture.h"
#include "gl/glreference.h"
#include "corvane/tbrushmask.h"
#include <QtCore/QtMath>
#include <functional>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace {

using vltest::GlResourceTest;

// A photo as a 16-bit RGB reference, and its float copy for the CPU side.
struct Reference
{
    cv::Mat rgb;  // float 0..1, 3 channels
    TSFbo fbo;
};

Reference photoReference(cv::Size size)
{
    cv::Mat m = vltest::photoFloat("coffee.png");
    cv::resize(m, m, size, 0, 0, cv::INTER_AREA);
    cv::Mat m16;
    m.convertTo(m16, CV_16UC3, 65535.0);
    Reference r;
    m16.convertTo(r.rgb, CV_32FC3, 1.0 / 65535.0);
    r.fbo = TSFbo(m16, GL_RGB16, true);
    return r;
}

cv::Mat read8(const TSFbo& f)
{
    return f.isEmpty() ? cv::Mat() : f.dataToMat(CV_8UC1, true);
}

cv::Mat readF(const TSFbo& f)
{
    cv::Mat m;
    read8(f).convertTo(m, CV_32F, 1.0 / 255.0);
    return m;
}

// Fraction of pixels that differ by more than tol.
double fractionOff(const cv::Mat& a, const cv::Mat& b, double tol)
{
    cv::Mat d;
    cv::absdiff(a, b, d);
    return double(cv::countNonZero(d > tol)) / double(d.total());
}

float smooth(float e0, float e1, float x)
{
    if (e1 <= e0)
        return x >= e1 ? 1.0f : 0.0f;
    const float t = std::min(1.0f, std::max(0.0f, (x - e0) / (e1 - e0)));
    return t * t * (3 - 2 * t);
}

class BrushMaskDraw : public GlResourceTest
{
protected:
    void SetUp() override
    {
        GlResourceTest::SetUp();
        ref = photoReference(cv::Size(240, 160));
        mask.setup(ref.fbo, TSFbo());
    }
    Reference ref;
    TBrushMask mask;
};

TEST_F(BrushMaskDraw, HueAndLuminanceWeightsFollowThePhoto)
{
    const float ranges[] = {0.0f, 0.05f, 0.2f, 0.6f};
    for (float r : ranges) {
        const float range = std::max(r, 1e-3f);
        const float hue = 0.08f, lum = 0.4f;
        cv::Mat cpuHue(ref.rgb.size(), CV_32F), cpuLum(ref.rgb.size(), CV_32F);
        for (int y = 0; y < ref.rgb.rows; ++y)
            for (int x = 0; x < ref.rgb.cols; ++x) {
                const cv::Vec3f c = ref.rgb.at<cv::Vec3f>(y, x);
                const float mx = std::max(c[0], std::max(c[1], c[2])), mn = std::min(c[0], std::min(c[1], c[2]));
                const float chroma = mx - mn, den = 6 * chroma + 0.00001f;
                float h = mx == c[0] ? (c[1] - c[2]) / den
                                     : (mx == c[1] ? (c[2] - c[0]) / den + 1.0f / 3 : (c[0] - c[1]) / den + 2.0f / 3);
                if (h < 0)
                    h += 1;
                float d = std::abs(h - hue);
                if (d > 0.5f)
                    d = 1 - d;
                cpuHue.at<float>(y, x) = std::exp(-d * d / (2 * range * range))
                    * smooth(0, 0.075f, chroma / (mx + 0.00001f)) * smooth(0, 0.05f, mx);
                const float l = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2] - lum;
                cpuLum.at<float>(y, x) = std::exp(-l * l / (2 * range * range));
            }
        // 8-bit targets; pixels right at a hue sextant border may round either way.
        EXPECT_LT(fractionOff(readF(mask.hueWeight(hue, r)), cpuHue, 2.5 / 255), 0.002) << "hue range " << r;
        EXPECT_LT(fractionOff(readF(mask.lumWeight(lum, r)), cpuLum, 2.5 / 255), 0.002) << "lum range " << r;
        // The refined masks stay in range and selective.
        const cv::Mat refined = readF(mask.lumMask(lum, r));
        double lo = 0, hi = 0;
        cv::minMaxLoc(refined, &lo, &hi);
        EXPECT_GE(lo, 0.0);
        EXPECT_LE(hi, 1.0);
    }
}

TEST_F(BrushMaskDraw, SpotsMatchTheirAnalyticShape)
{
    const struct
    {
        const char* name;
        QSizeF s;
        QPointF o;
        float rot, t, sr;
        bool invert;
    } rows[] = {
        {"ellipse", {0.5, 0.6}, {0.1, -0.2}, 0.0f, 0.3f, 1.0f, false},
        {"rectangle", {0.4, 0.5}, {0, 0}, 0.0f, 0.2f, 0.0f, false},
        {"superellipse N=12", {0.5, 0.5}, {-0.1, 0.1}, 0.0f, 0.2f, 0.5f, false},
        {"hard rotated", {0.6, 0.3}, {0, 0}, 0.15f, 0.0f, 1.0f, false},
        {"soft inverted", {0.5, 0.5}, {0.2, 0.2}, 0.3f, 0.8f, 1.0f, true},
        {"hard rotated rectangle", {0.3, 0.4}, {0.0, 0.1}, -0.2f, 0.0f, 0.0f, true},
    };
    const int W = ref.rgb.cols, H = ref.rgb.rows;
    for (const auto& row : rows) {
        const QVector2D edge = TBrushMask::radiusSoftnessToinRadiusOutRadius(0.5f, row.t);
        const double th = double(row.rot) * M_PI, cs = std::cos(th), sn = std::sin(th);
        const double cx = (row.o.x() + 1) * W / 2, cy = (row.o.y() + 1) * H / 2;
        cv::Mat cpu(H, W, CV_32F);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
                const double ux = dx * cs + dy * sn, uy = -dx * sn + dy * cs;
                const float qx = float(std::abs(ux / (row.s.width() * W / 2)) / 2);
                const float qy = float(std::abs(uy / (row.s.height() * H / 2)) / 2);
                float a = 0;
                if (row.sr == 0.0f)
                    a = std::max(smooth(edge.x(), edge.y(), qx), smooth(edge.x(), edge.y(), qy));
                else if (row.sr == 1.0f)
                    a = smooth(edge.x(), edge.y(), std::hypot(qx, qy));
                else {
                    const float n = 2 + 20 * (1 - row.sr);
                    a = smooth(edge.x(), edge.y(), std::pow(std::pow(qx, n) + std::pow(qy, n), 1 / n));
                }
                cpu.at<float>(y, x) = row.invert ? a : 1 - a;
            }
        const cv::Mat gpu = readF(mask.spotMask(row.s, row.o, row.rot, row.t, 0, row.sr, row.invert));
        // Hard edges may fall either way on the pixels they cross.
        EXPECT_LT(fractionOff(gpu, cpu, 3.0 / 255), row.t == 0.0f ? 0.02 : 0.002) << row.name;
        EXPECT_LT(cv::norm(gpu, cpu, cv::NORM_L1) / double(cpu.total()), 0.01) << row.name;
    }
}

TEST_F(BrushMaskDraw, LinearGradientsRunFromStartToEnd)
{
    const int W = ref.rgb.cols, H = ref.rgb.rows;
    // A slanted gradient is monotonic along its direction and matches the line formula.
    const QPointF f(0.2, 0.3), t(0.7, 0.8);
    const cv::Mat g = readF(mask.linearMask(f, t, 0));
    const int xf = int(W * 0.2f), yf = int(H * 0.3f), xt = int(W * 0.7f), yt = int(H * 0.8f);
    const float slope = float(xf - xt) / float(yt - yf), b = yf - xf * slope;
    const float maxD = xt * slope + b - yt + 0.0001f;
    cv::Mat cpu(H, W, CV_32F);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float rho = std::min(1.0f, std::max(0.0f, (slope * (x + 0.5f) - (y + 0.5f) + b) / maxD));
            cpu.at<float>(y, x) = 1 - rho * rho * (3 - 2 * rho);
        }
    EXPECT_LT(cv::norm(g, cpu, cv::NORM_INF), 2.5 / 255);
    // Along the segment from start to end the weight never rises.
    auto along = [&](double u) { return g.at<float>(int(H * (0.3 + 0.5 * u)), int(W * (0.2 + 0.5 * u))); };
    for (int i = 1; i <= 20; ++i)
        EXPECT_GE(along((i - 1) / 20.0), along(i / 20.0));
    EXPECT_GT(along(0.0), 0.95f);
    EXPECT_LT(along(1.0), 0.05f);

    // Both points in one row: a left-to-right ramp between their columns, the same on every row.
    const cv::Mat row = readF(mask.linearMask(QPointF(0.25, 0.5), QPointF(0.75, 0.5), 0));
    EXPECT_FLOAT_EQ(row.at<float>(10, 5), 1.0f);
    EXPECT_FLOAT_EQ(row.at<float>(10, W - 5), 0.0f);
    EXPECT_GT(row.at<float>(10, W / 2), 0.2f);
    EXPECT_LT(row.at<float>(10, W / 2), 0.8f);
    EXPECT_EQ(cv::norm(row.row(3), row.row(H - 3), cv::NORM_INF), 0.0);

    // Coincident points: a step at that row, 0 before it and 1 from it on.
    const cv::Mat step = readF(mask.linearMask(QPointF(0.5, 0.5), QPointF(0.5, 0.5), 0));
    const int r0 = int(H * 0.5f);
    EXPECT_EQ(cv::countNonZero(step.rowRange(0, r0) != 0), 0);
    EXPECT_EQ(cv::countNonZero(step.rowRange(r0, H) != 1), 0);
}

TEST_F(BrushMaskDraw, OnePointStrokeIsADiscOfTheBrushDiameter)
{
    const float r = 0.07f;  // a = 11.2 pixels on the 160-pixel side: diameter 23
    const float a = 160 * r;
    const int diameter = int(2 * a + 1);
    const cv::Mat disc = readF(mask.drawNormalStroke(r, 0.0f, {QPointF(0.5, 0.5)}));
    const int cy = int(160 * 0.5), cx = int(240 * 0.5);
    // Softened with sigma 1 only: the half level still marks the disc's rim.
    EXPECT_NEAR(cv::countNonZero(disc.row(cy) >= 0.5f), diameter, 1);
    EXPECT_NEAR(cv::countNonZero(disc.col(cx) >= 0.5f), diameter, 1);
    EXPECT_NEAR(cv::sum(disc)[0], M_PI * diameter * diameter / 4, 0.08 * M_PI * diameter * diameter / 4);
    EXPECT_GT(disc.at<float>(cy, cx), 0.99f);
    EXPECT_EQ(disc.at<float>(5, 5), 0.0f);

    // A stroke far outside the picture leaves a cleared weight.
    const cv::Mat outside = readF(mask.drawNormalStroke(r, 0.5f, {QPointF(5, 5), QPointF(6, 5)}));
    ASSERT_EQ(outside.size(), disc.size());
    EXPECT_EQ(cv::countNonZero(outside), 0);
}

TEST_F(BrushMaskDraw, AdjustShrinksOrGrowsByOnePixelThenFeathers)
{
    cv::Mat shapes = cv::Mat::zeros(160, 240, CV_8U);
    cv::circle(shapes, {80, 80}, 40, 255, cv::FILLED);
    cv::rectangle(shapes, {140, 30}, {210, 120}, 255, cv::FILLED);
    cv::line(shapes, {20, 150}, {230, 140}, 255, 3);
    const TSFbo committed(shapes, GL_R8, true);
    for (int d : {1, -1}) {
        cv::Mat morphed;
        if (d > 0)
            cv::erode(shapes, morphed, cv::Mat::ones(3, 3, CV_8U));
        else
            cv::dilate(shapes, morphed, cv::Mat::ones(3, 3, CV_8U));
        // Neutral feathering r = 0 still blurs with sigma 2.
        cv::Mat cpu;
        morphed.convertTo(cpu, CV_32F, 1.0 / 255);
        cv::GaussianBlur(cpu, cpu, cv::Size(13, 13), 2.0, 2.0, cv::BORDER_REFLECT);
        const cv::Mat gpu = readF(mask.adjustMask(committed, ref.fbo, float(d), 0, 1, 0, 0));
        EXPECT_LT(vltest::maxAbsInterior(gpu, cpu, 8), 4.0 / 255) << "d = " << d;
    }
    // Contrast and density after the feather: c (x - 0.5) + 0.5 + b.
    const cv::Mat plain = readF(mask.adjustMask(committed, ref.fbo, 0, 0, 1, 0.02f, 0));
    const cv::Mat graded = readF(mask.adjustMask(committed, ref.fbo, 0, 0.1f, 0.5f, 0.02f, 0));
    cv::Mat expect = plain * 0.5 + 0.25 + 0.1;
    EXPECT_LT(cv::norm(graded, expect, cv::NORM_INF), 2.5 / 255);
    // The neutral adjustment is the committed mask itself.
    EXPECT_EQ(mask.adjustMask(committed, ref.fbo, 0, 0, 1, 0, 0), committed);
}

// ---------------------------------------------------------------- replay

// The lists a masking session produces, one per gesture step, built with the
// same rules the layer applies.
struct Session
{
    QVariantList list;
    QList<QVariantList> steps;
    void put(const QVariantMap& cmd)
    {
        TBrushMask::setCmdToStrokes(cmd, list);
        steps.append(list);
    }
    // Strokes and inversions never replace their own kind.
    void separate(const QVariantMap& cmd)
    {
        if (!list.isEmpty() && TBrushMask::cmdType(list.last().toMap()) == TBrushMask::cmdType(cmd))
            TBrushMask::setCmdToStrokes(TBrushMask::maskApply(), list);
        put(cmd);
    }
    void stroke(float v, float r, float s, float e, const QList<QPointF>& points)
    {
        separate(TBrushMask::maskStrokeStart(v, r, s, e));
        for (const QPointF& p : points) {
            QVariantMap last = list.last().toMap();
            TBrushMask::maskStrokeAddPoint(last, p);
            put(last);
        }
    }
    void reset(const QVariantMap& cmd)
    {
        list = QVariantList{cmd};
        steps.append(list);
    }
};

class BrushMaskReplay : public BrushMaskDraw
{
protected:
    cv::Mat fresh(const QVariantList& list, const TSFbo& init = TSFbo())
    {
        TBrushMask m;
        m.setup(ref.fbo, init);
        m.procCmdList(list);
        return read8(m.mask());
    }
    static bool same(const cv::Mat& a, const cv::Mat& b)
    {
        if (a.empty() || b.empty())
            return a.empty() && b.empty();
        return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0;
    }
    // Walks the session step by step on one mask, and jumps from every step
    // back to every earlier one and forward again (undo and redo).
    void checkSession(const Session& s, const char* name)
    {
        TBrushMask live;
        live.setup(ref.fbo, TSFbo());
        QList<cv::Mat> expected;
        for (int i = 0; i < s.steps.size(); ++i) {
            live.procCmdList(s.steps[i]);
            expected.append(fresh(s.steps[i]));
            EXPECT_TRUE(same(read8(live.mask()), expected[i])) << name << " step " << i;
        }
        for (int i = 0; i < s.steps.size(); i += 2)
            for (int j = i + 1; j < s.steps.size(); j += 3) {
                TBrushMask m;
                m.setup(ref.fbo, TSFbo());
                m.procCmdList(s.steps[j]);
                m.procCmdList(s.steps[i]);
                EXPECT_TRUE(same(read8(m.mask()), expected[i])) << name << " undo " << j << " -> " << i;
                m.procCmdList(s.steps[j]);
                EXPECT_TRUE(same(read8(m.mask()), expected[j])) << name << " redo " << i << " -> " << j;
            }
    }
};

TEST_F(BrushMaskReplay, GrowingStrokesAndCancelEqualAFullReplay)
{
    Session s;
    s.stroke(1, 0.05f, 0.3f, 0, {{0.2, 0.2}, {0.3, 0.25}, {0.45, 0.3}});
    s.put(TBrushMask::maskApply());
    s.stroke(0, 0.04f, 0.5f, 0.5f, {{0.3, 0.6}, {0.5, 0.55}});
    s.stroke(1, 0.03f, 0.0f, 0, {{0.7, 0.7}});  // right after a stroke: an apply is put in first
    s.put(TBrushMask::maskCancel());
    s.separate(TBrushMask::maskEdgeStrokeStart(0.05f));
    s.put(TBrushMask::maskApply());
    checkSession(s, "strokes");
}

TEST_F(BrushMaskReplay, DraggedSlidersInvertAndAdjustEqualAFullReplay)
{
    Session s;
    s.put(TBrushMask::maskHueSelect(1, 0.05f, 0.1f));
    s.put(TBrushMask::maskHueSelect(1, 0.08f, 0.15f));
    s.put(TBrushMask::maskApply());
    s.separate(TBrushMask::maskInvert());
    s.separate(TBrushMask::maskInvert());
    s.put(TBrushMask::maskLumSelect(0, 0.3f, 0.1f));
    s.put(TBrushMask::maskLumSelect(0, 0.5f, 0.0f));
    s.put(TBrushMask::maskSpotSelect(1, 0.3f, 0.2f, false, {0.4, 0.4}, {0.2, 0}, 0.1f, 1.0f));
    s.put(TBrushMask::maskSpotSelect(1, 0.0f, 0.0f, true, {0.5, 0.4}, {0.1, 0}, 0.1f, 0.5f));
    s.put(TBrushMask::maskLinearGradiant(0.5f, {0.1, 0.1}, {0.9, 0.9}, 0.1f));
    s.put(TBrushMask::maskAdjust(1, 0, 1, 0, 0));
    s.put(TBrushMask::maskAdjust(-2, 0.1f, 1.2f, 0.05f, 0.04f));
    s.put(TBrushMask::maskCancel());
    s.reset(TBrushMask::maskSetValue(0.5f));
    s.stroke(1, 0.05f, 0.5f, 0, {{0.5, 0.5}});
    s.reset(TBrushMask::maskReset());
    checkSession(s, "sliders");
}

TEST_F(BrushMaskReplay, InvertAndAdjustOnNothingCommittedWorkOnAFullSelection)
{
    // With nothing committed the mask is full: inverting it leaves nothing selected.
    EXPECT_EQ(cv::countNonZero(fresh({TBrushMask::maskInvert()})), 0);
    // A cancelled invert brings back "no mask".
    EXPECT_TRUE(fresh({TBrushMask::maskCancel()}).empty());
    // Shrinking a full selection keeps it full away from the edges.
    const cv::Mat shrunk = fresh({TBrushMask::maskAdjust(3, 0, 1, 0, 0)});
    ASSERT_FALSE(shrunk.empty());
    EXPECT_EQ(shrunk.at<uchar>(80, 120), 255);
    // A value-0 stroke on a fresh layer cuts a hole into a full mask.
    const cv::Mat hole = fresh({TBrushMask::maskStrokeStart(0, 0.05f, 0, 0), });
    EXPECT_TRUE(hole.empty());
    QVariantMap stroke = TBrushMask::maskStrokeStart(0, 0.05f, 0, 0);
    TBrushMask::maskStrokeAddPoint(stroke, {0.5, 0.5});
    const cv::Mat cut = fresh({stroke});
    EXPECT_EQ(cut.at<uchar>(80, 120), 0);
    EXPECT_EQ(cut.at<uchar>(5, 5), 255);
}

TEST_F(BrushMaskReplay, UnchangedListDrawsNothingAndOtherHeadsRedraw)
{
    const QVariantList a{TBrushMask::maskHueSelect(1, 0.1f, 0.1f), TBrushMask::maskApply(),
                         TBrushMask::maskLumSelect(1, 0.5f, 0.2f)};
    const QVariantList b{TBrushMask::maskLumSelect(1, 0.6f, 0.1f), TBrushMask::maskApply(),
                         TBrushMask::maskLumSelect(1, 0.5f, 0.2f)};
    TBrushMask m;
    m.setup(ref.fbo, TSFbo());
    m.procCmdList(a);
    const int drawn = m.drawCount();
    m.procCmdList(a);
    EXPECT_EQ(m.drawCount(), drawn);
    // Same length, other early entries (an undo to another history): a full replay.
    m.procCmdList(b);
    EXPECT_TRUE(same(read8(m.mask()), fresh(b)));
}

TEST_F(BrushMaskReplay, AnInitialMaskComingAndGoingIsFollowed)
{
    cv::Mat alpha(160, 240, CV_8U, cv::Scalar(0));
    cv::rectangle(alpha, {40, 40}, {200, 120}, 255, cv::FILLED);
    TSFbo init(alpha, GL_R8, true);
    init.setUid(4242);
    const QVariantList list{TBrushMask::maskLumSelect(0, 0.5f, 0.2f)};
    TBrushMask m;
    // With the layer's own alpha as the start, without it, and with it again.
    m.setup(ref.fbo, init);
    m.procCmdList(list);
    EXPECT_TRUE(same(read8(m.mask()), fresh(list, init)));
    m.setup(ref.fbo, TSFbo());
    m.procCmdList(list);
    EXPECT_TRUE(same(read8(m.mask()), fresh(list)));
    m.setup(ref.fbo, TSFbo());
    m.procCmdList({});
    EXPECT_TRUE(read8(m.mask()).empty());
    m.setup(ref.fbo, init);
    m.procCmdList({});
    EXPECT_TRUE(same(read8(m.mask()), alpha));
    m.procCmdList(list);
    EXPECT_TRUE(same(read8(m.mask()), fresh(list, init)));
}

}
