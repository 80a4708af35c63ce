// The stroke preview as the brush overlays drive it: press, moves, release;
// the dots are read back from the painted item.
#include "qml/qmlobject.h"
#include <QtGui/QPainter>
#include <QtQuick/QQuickPaintedItem>
#include <QtTest/QSignalSpy>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Drives a TMaskDraw item through drawStart, drawDot and drawEnd, then checks the dots it leaves.
// Points go in as fractions of the item's width and height, while results are read back in pixels.
// makeItem builds the item and sets its radius and softness, call sends one step of a stroke, and
// painted lets the item draw itself into an image, with no window needed. inked and profile reduce
// that image to a bounding box or a row of alpha values, and paintDone signals give the number of
// dots.
std::unique_ptr<QQuickPaintedItem> makeItem(int width, int height, float radius, float softness)
{
    auto item = vltest::createQml<QQuickPaintedItem>(
        QStringLiteral("import Marnix 1.0\nTMaskDraw { width: %1; height: %2 }").arg(width).arg(height));
    if (item) {
        item->setProperty("radius", radius);
        item->setProperty("softness", softness);
    }
    return item;
}

void call(QObject* item, const char* method, QPointF p = QPointF())
{
    // invokeMethod finds a method by name and argument types, so drawEnd has to be invoked without
    // the point that the other calls carry.
    if (std::string(method) == "drawEnd")
        QMetaObject::invokeMethod(item, method);
    else
        QMetaObject::invokeMethod(item, method, Q_ARG(QPointF, p));
}

QImage painted(QQuickPaintedItem* item)
{
    // A QImage with a zero side is null and cannot be painted on, so an item of size 0 still gets
    // a 1x1 canvas.
    QImage canvas(std::max(1, int(item->width())), std::max(1, int(item->height())),
                  QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    item->paint(&painter);
    return canvas;
}

// The box of every pixel with any alpha; empty when there is none.
QRect inked(const QImage& image)
{
    // Uniting a null QRect with another yields the other, so the first inked pixel sets the box
    // without dragging in (0, 0).
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                box |= QRect(x, y, 1, 1);
    return box;
}

// Press at the first point, move through the rest, release.
struct Stroke
{
    const char* name;
    int width, height;
    float radius, softness;
    // Fractions of the item's size: {0.25, 0.5} on 200x100 is pixel (50, 50).
    std::vector<QPointF> path;
    int dots;                     // paintDone count
    std::vector<QPointF> extremes; // stamps that span the stroke (first, last), in item pixels
};

TEST(MaskDraw, StampsAlongThePath)
{
    // 200x100 at radius 0.1: hard radius h = 100 * 0.1 + 1 = 11 = outer radius, step 3.63.
    // 300x300 at 0.05, softness 0.5: h = 16, outer 24, step 7.92.
    const double diagonal = 8 * 7.92 / std::hypot(30.0, 60.0);
    // The diagonal move covers hypot(30, 60) = 67.08 px, and 67.08 / 7.92 = 8.47 rounds to 8
    // steps. With the first dot that makes 9, and the last one lies at 63.36 / 67.08 = 0.94 of the
    // way.
    const Stroke strokes[] = {
        {"press and release", 200, 100, 0.1f, 0.0f, {{0.25, 0.5}}, 1, {{50, 50}}},
        {"moves under a step add nothing", 200, 100, 0.1f, 0.0f, {{0.25, 0.5}, {0.26, 0.5}, {0.262, 0.51}}, 1,
         {{50, 50}}},
        {"the next move measures from the same stamp", 200, 100, 0.1f, 0.0f,
         {{0.25, 0.5}, {0.26, 0.5}, {0.27, 0.5}}, 2, {{50, 50}, {53.63, 50}}},
        {"10 px is round(2.75) = 3 steps", 200, 100, 0.1f, 0.0f, {{0.25, 0.5}, {0.3, 0.5}}, 4,
         {{50, 50}, {60.89, 50}}},
        {"a soft diagonal move", 300, 300, 0.05f, 0.5f, {{0.5, 0.5}, {0.6, 0.7}}, 9,
         {{150, 150}, {150 + 30 * diagonal, 150 + 60 * diagonal}}},
        // Back by 10.89 px: three steps from the far stamp end exactly on the first.
        {"moving back and forth", 200, 100, 0.1f, 0.0f, {{0.25, 0.5}, {0.3, 0.5}, {0.25, 0.5}}, 7,
         {{50, 50}, {60.89, 50}}},
    };
    for (const Stroke& s : strokes) {
        SCOPED_TRACE(s.name);
        auto item = makeItem(s.width, s.height, s.radius, s.softness);
        ASSERT_NE(item, nullptr);
        QSignalSpy dots(item.get(), SIGNAL(paintDone()));
        call(item.get(), "drawStart", s.path.front());
        // The first point is sent again as a drawDot, and that is what leaves the first dot: a
        // path of one point expects a count of 1.
        for (const QPointF& p : s.path)
            call(item.get(), "drawDot", p);
        call(item.get(), "drawEnd");
        EXPECT_EQ(dots.count(), s.dots);

        const float h = std::min(s.width, s.height) * s.radius + 1.0f;
        const double r = h * (1.0 + s.softness);
        const QRect box = inked(painted(item.get()));
        QRectF expected;
        for (const QPointF& p : s.extremes)
            expected |= QRectF(p - QPointF(r, r), p + QPointF(r, r));
        // The 1.5 px of slack absorbs edge smoothing and rounding to whole pixels.
        EXPECT_NEAR(box.left(), expected.left(), 1.5);
        // QRect::right() is the last pixel inside the box, one less than the edge that QRectF
        // reports, hence the + 1 here and for the bottom.
        EXPECT_NEAR(box.right() + 1, expected.right(), 1.5);
        EXPECT_NEAR(box.top(), expected.top(), 1.5);
        EXPECT_NEAR(box.bottom() + 1, expected.bottom(), 1.5);
    }
}

TEST(MaskDraw, NothingHappensWithoutAnImage)
{
    auto empty = makeItem(0, 0, 0.1f, 0.0f);
    ASSERT_NE(empty, nullptr);
    QSignalSpy dots(empty.get(), SIGNAL(paintDone()));
    call(empty.get(), "drawStart", {0.5, 0.5});
    call(empty.get(), "drawDot", {0.5, 0.5});
    EXPECT_EQ(dots.count(), 0);

    auto fresh = makeItem(50, 50, 0.1f, 0.0f);
    QSignalSpy freshDots(fresh.get(), SIGNAL(paintDone()));
    call(fresh.get(), "drawDot", {0.5, 0.5});
    EXPECT_EQ(freshDots.count(), 0) << "no dot before the first drawStart";
    EXPECT_TRUE(inked(painted(fresh.get())).isEmpty());
}

TEST(MaskDraw, EveryStrokeStartsFromAnEmptyImage)
{
    auto item = makeItem(100, 100, 0.05f, 0.0f);
    call(item.get(), "drawStart", {0.2, 0.2});
    call(item.get(), "drawDot", {0.2, 0.2});
    // No drawEnd comes first, so drawStart alone has to clear the earlier dot.
    call(item.get(), "drawStart", {0.8, 0.8});
    call(item.get(), "drawDot", {0.8, 0.8});
    const QRect box = inked(painted(item.get()));
    // With h = 6 the first dot spans about 14 to 26 and the second 74 to 86, so a left edge beyond
    // 60 proves the first is gone.
    EXPECT_GT(box.left(), 60);
}

// Alpha along a row from the centre of one dot.
std::vector<int> profile(float softness)
{
    auto item = makeItem(200, 200, 0.1f, softness);
    call(item.get(), "drawStart", {0.5, 0.5});
    call(item.get(), "drawDot", {0.5, 0.5});
    const QImage image = painted(item.get());
    std::vector<int> alpha;
    // The dot's centre is at pixel (100, 100), so entry i is the alpha i pixels to its right.
    for (int x = 100; x < 200; ++x)
        alpha.push_back(qAlpha(image.pixel(x, 100)));
    return alpha;
}

TEST(MaskDraw, DotEdgesFollowTheSoftness)
{
    // h = 200 * 0.1 + 1 = 21.
    for (float hard : {0.0f, 0.01f}) {
        SCOPED_TRACE(hard);
        const std::vector<int> a = profile(hard);
        EXPECT_EQ(a[0], 255);
        // Entries 20 to 22 are left unchecked, as the edge at 21 may be smoothed there.
        EXPECT_EQ(a[19], 255);
        EXPECT_EQ(a[23], 0);
    }
    // Softness 0.5: inner l = 10.5, outer R = 31.5.
    const std::vector<int> a = profile(0.5f);
    EXPECT_EQ(a[0], 255);
    EXPECT_EQ(a[9], 255);
    // 21 lies midway between 10.5 and 31.5, where the fade should be at about half of 255.
    EXPECT_NEAR(a[21], 128, 16);
    EXPECT_LT(a[30], 32);
    EXPECT_EQ(a[33], 0);
    for (size_t i = 1; i < a.size(); ++i)
        ASSERT_LE(a[i], a[i - 1]) << "fades outward, at " << i;
}

TEST(MaskDraw, RadiusAndSoftnessSignalOnlyRealChanges)
{
    auto item = makeItem(10, 10, 0.1f, 0.0f);
    QSignalSpy radius(item.get(), SIGNAL(radiusChanged(float)));
    QSignalSpy softness(item.get(), SIGNAL(softnessChanged(float)));
    // Floats near 0.1 are about 7.5e-9 apart, so adding 1e-9 rounds back to 0.1f and the property
    // receives the value it already has.
    item->setProperty("radius", 0.1f + 1e-9f);
    item->setProperty("radius", 0.2f);
    item->setProperty("softness", 0.0f);
    item->setProperty("softness", 0.3f);
    EXPECT_EQ(radius.count(), 1);
    EXPECT_EQ(softness.count(), 1);
}

}
