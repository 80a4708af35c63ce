// The cursor item as the overlay tools call it; the cursor is read back from
// the item.
#include "qml/qmlobject.h"
#include <QtGui/QBitmap>
#include <QtGui/QCursor>
#include <QtQuick/QQuickItem>
#include <gtest/gtest.h>

namespace {

// Gives each test a new item, so no cursor, size or brush cap carries over from one test to the
// next. The helpers go through invokeMethod, which looks methods up by name and argument types at
// run time: a changed signature shows as a cursor that did not change, not as a build error.
class CursorAreaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        item = vltest::createQml<QQuickItem>("import Marnix 1.0\nVmCursorShapeArea { width: 200; height: 100 }",
                                             &error);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use item
        // without checking it.
        ASSERT_NE(item, nullptr) << error.toStdString();
    }

    void shape(const QString& name, int degrees = 0)
    {
        QMetaObject::invokeMethod(item.get(), "setCursorShape", Q_ARG(QString, name), Q_ARG(int, degrees));
    }

    // Sets the cursor as well as returning its picture, so callers can read the hot spot from the
    // item afterwards. The fixed ARGB32 format gives the pixel tests plain, unpremultiplied
    // values.
    QImage brush(float radius, float softness, QColor colour = Qt::white, bool triMap = true)
    {
        QMetaObject::invokeMethod(item.get(), "setBrushCursor", Q_ARG(float, radius), Q_ARG(float, softness),
                                  Q_ARG(QColor, colour), Q_ARG(bool, triMap));
        return item->cursor().pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    }

    std::unique_ptr<QQuickItem> item;
};

// Converted to the same format as cursorImage(), so that the two can be compared with ==. A file
// that can't be loaded gives a null image.
QImage icon(const QString& name)
{
    return QImage(":/Marnix/icons/" + name + ".png").convertToFormat(QImage::Format_ARGB32);
}

QImage cursorImage(const QCursor& cursor)
{
    return cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST_F(CursorAreaTest, NamedCursors)
{
    const std::pair<const char*, Qt::CursorShape> standard[] = {
        {"Qt.ArrowCursor", Qt::ArrowCursor},         {"Qt.SizeBDiagCursor", Qt::SizeBDiagCursor},
        {"Qt.SizeFDiagCursor", Qt::SizeFDiagCursor}, {"Qt.PointingHandCursor", Qt::PointingHandCursor},
        {"Qt.OpenHandCursor", Qt::OpenHandCursor},   {"Qt.ClosedHandCursor", Qt::ClosedHandCursor},
        {"Qt.SizeVerCursor", Qt::SizeVerCursor},     {"Qt.SizeHorCursor", Qt::SizeHorCursor},
    };
    for (const auto& [name, expected] : standard) {
        shape(name);
        EXPECT_EQ(item->cursor().shape(), expected) << name;
    }
    // These names double as the icon file names without their extension.
    const char* images[] = {"scale_left_right", "scale_top_right_bottom_left", "scale_top_bottom",
                            "scale_bottom_right_top_left", "Straight_0", "Straight_22.5", "Straight_45",
                            "Straight_67.5", "Straight_90", "Straight_112.5", "Straight_135", "Straight_157.5",
                            "color-picker"};
    QImage previous;
    for (const char* name : images) {
        SCOPED_TRACE(name);
        const QImage expected = icon(name);
        ASSERT_FALSE(expected.isNull());
        // Compares with the image just before it in the list; the first one is compared with a
        // null image.
        EXPECT_NE(expected, previous) << "each name has its own image";
        previous = expected;
        shape(name);
        EXPECT_EQ(item->cursor().shape(), Qt::BitmapCursor);
        EXPECT_EQ(cursorImage(item->cursor()), expected);
        EXPECT_EQ(item->cursor().hotSpot(), QPoint(expected.width() / 2, expected.height() / 2));
    }
}

TEST_F(CursorAreaTest, RotationCursorsTurnOneImageByMinusDegrees)
{
    const QImage source = icon("rotate_right");
    // The pixel loop below has 32 and 31 written into it, so another icon size has to stop the
    // test here.
    ASSERT_EQ(source.size(), QSize(32, 32));
    for (const char* name : {"rotate_left", "rotate_right", "rotate_top", "rotate_bottom", "rotate_topleft",
                             "rotate_topright", "rotate_bottomleft", "rotate_bottomright"}) {
        // With no rotation all eight names must show the rotate_right picture unchanged; the name
        // does not add an angle of its own.
        shape(name, 0);
        EXPECT_EQ(cursorImage(item->cursor()), source) << name;
    }
    // A quarter turn anticlockwise on screen: the top-right pixel goes to the top left.
    shape("rotate_top", 90);
    const QImage turned = cursorImage(item->cursor());
    ASSERT_EQ(turned.size(), QSize(32, 32));
    int differing = 0;
    // For example, the pixel at (0, 0) must come from (31, 0) in the source, and the one at (0,
    // 31) from (0, 0).
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            differing += turned.pixel(x, y) != source.pixel(31 - y, x);
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(item->cursor().hotSpot(), QPoint(16, 16));
    shape("rotate_bottomleft", 45);
    const QImage diagonal = cursorImage(item->cursor());
    // A 32 px square turned by 45 degrees needs about 32 * 1.414 = 45 px, so the image has to grow
    // and the hot spot has to move with its centre.
    EXPECT_GT(diagonal.width(), 40);
    EXPECT_EQ(item->cursor().hotSpot(), QPoint(diagonal.width() / 2, diagonal.height() / 2));
}

TEST_F(CursorAreaTest, UnknownNamesKeepTheCursor)
{
    // Starts from a shape other than the default arrow, so that a reset to the default would be
    // noticed as well.
    shape("Qt.OpenHandCursor");
    for (const char* name : {"", "Qt.WaitCursor", "rotate_sideways", "Straight_30", "color-picker.png"}) {
        shape(name);
        EXPECT_EQ(item->cursor().shape(), Qt::OpenHandCursor) << name;
    }
}

// The three colour tests use loose limits to allow for blended edges, yet they exclude each other
// through their red and green ranges. Pure blue passes none of them.
bool isRed(QRgb p)
{
    return qAlpha(p) > 100 && qRed(p) > 150 && qGreen(p) < 80;
}
bool isGreen(QRgb p)
{
    return qAlpha(p) > 60 && qGreen(p) > 150 && qRed(p) < 80;
}
bool isLight(QRgb p)
{
    return qAlpha(p) > 100 && qGreen(p) > 150 && qRed(p) > 150;
}
int count(const QImage& image, bool (*test)(QRgb))
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += test(image.pixel(x, y));
    return n;
}
// Pixels right of the centre that belong to the cross.
int armLength(const QImage& image)
{
    // The cross is centred one pixel right of and below the hot spot: at side 43 the hot spot is
    // 21 and this is 22. Counting starts at the next pixel and ends at the first one that isn't
    // light.
    const int c = image.width() / 2 + 1;
    int n = 0;
    while (c + n + 1 < image.width() && isLight(image.pixel(c + n + 1, c)))
        ++n;
    return n;
}

// Item 200x100: radii are fractions of 100 px.
TEST_F(CursorAreaTest, BrushCursorShowsInnerAndOuterRadius)
{
    // The side is twice the outer radius plus 3: 2 * 20 + 3 = 43, 2 * 28 + 3 = 59 and 2 * 4 + 3 =
    // 11.
    const struct
    {
        const char* name;
        float radius, softness;
        QColor colour;
        bool triMap;
        int side, armMin, armMax;
        bool red, green, outer;
    } rows[] = {
        // ri = ro = 20 px: side 43, a = 8, no outer circle.
        {"hard", 0.2f, 0.0f, Qt::white, true, 43, 8, 10, true, false, false},
        // ri = 12, ro = 28: side 59, a = 4, green dotted outer circle.
        {"soft tri-map", 0.2f, 0.5f, Qt::white, true, 59, 4, 6, true, true, true},
        // Both circles in the brush colour.
        {"soft without tri-map", 0.2f, 0.5f, QColor(0, 0, 255), false, 59, 0, 0, false, false, true},
        // ri = 4 px: a = 0, a cross of three pixels each way.
        {"small", 0.04f, 0.0f, Qt::white, true, 11, 1, 2, true, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QImage image = brush(row.radius, row.softness, row.colour, row.triMap);
        // Must be fatal, because the pixel positions below are worked out from row.side.
        ASSERT_EQ(image.size(), QSize(row.side, row.side));
        EXPECT_EQ(item->cursor().hotSpot(), QPoint(row.side / 2, row.side / 2));
        EXPECT_EQ(count(image, isRed) > 0, row.red);
        EXPECT_EQ(count(image, isGreen) > 0, row.green);
        // isLight() can't see a blue cross, so the arm limits of that row are not used.
        if (row.colour == Qt::white) {
            const int arm = armLength(image);
            EXPECT_GE(arm, row.armMin);
            EXPECT_LE(arm, row.armMax);
        }
        // Something is drawn near the outer radius only when there is an outer circle.
        const int c = row.side / 2 + 1;
        // For radius 0.2 and softness 0.5 this gives 100 * 1.4 * 0.2 = 28, and the inner radius is
        // 100 * 0.6 * 0.2 = 12. At softness 0 both are 20. The furthest sample, 30 + 28 = 58, is
        // the last column of a 59 px image.
        const double ro = 100.0 * (row.softness * 0.8 + 1.0) * row.radius;
        const double ri = 100.0 * ((1.0 - row.softness) * 0.8 + 0.2) * row.radius;
        int ring = 0;
        // Takes 120 samples around the circle. The limit of 15 is low because a dotted circle
        // leaves many of them on gaps.
        for (int a = 0; a < 360; a += 3) {
            const double t = a * M_PI / 180.0;
            ring += qAlpha(image.pixel(int(std::lround(c + ro * std::cos(t))), int(std::lround(c + ro * std::sin(t))))) > 0;
        }
        // Without an outer circle the two radii are equal and the samples land on the inner
        // circle, so their count would say nothing.
        if (row.outer) {
            EXPECT_GT(ring, 15);
        }
        const int innerHits = qAlpha(image.pixel(int(std::lround(c + ri)), c)) > 0;
        EXPECT_EQ(innerHits, 1);
    }
}

TEST_F(CursorAreaTest, OversizeBrushIsCappedAtMaxBrushSize)
{
    item->setProperty("maxBrushSize", 50);
    const QImage image = brush(1.0f, 0.5f);
    // The outer radius would be 140 px, a side of 283. The cap limits the diameter to 50, and the
    // 3 px margin is added on top.
    EXPECT_EQ(image.width(), 53);
}

TEST_F(CursorAreaTest, SameBrushReusesItsImageButSetsTheCursorAgain)
{
    brush(0.1f, 0.3f);
    const qint64 key = item->cursor().pixmap().cacheKey();
    // Puts another cursor in between, so the second brush call can't pass by doing nothing when
    // its arguments are the same.
    shape("Qt.ArrowCursor");
    brush(0.1f, 0.3f);
    EXPECT_EQ(item->cursor().shape(), Qt::BitmapCursor);
    // An equal cache key means the same pixmap was used again, not a new one with equal pixels.
    EXPECT_EQ(item->cursor().pixmap().cacheKey(), key);
    // A zoom changes the item's size: the same arguments need a larger image.
    const int before = item->cursor().pixmap().width();
    // Doubles both sides, which takes the outer radius from 12.4 to 24.8 px.
    item->setSize(QSizeF(400, 200));
    brush(0.1f, 0.3f);
    EXPECT_NE(item->cursor().pixmap().cacheKey(), key);
    EXPECT_GT(item->cursor().pixmap().width(), before);
    // So does a new size cap.
    const qint64 wide = item->cursor().pixmap().cacheKey();
    item->setProperty("maxBrushSize", 20);
    // The diameter of 49.6 px is cut to 20, plus the 3 px margin.
    EXPECT_EQ(brush(0.1f, 0.3f).width(), 23);
    EXPECT_NE(item->cursor().pixmap().cacheKey(), wide);
}

}
