// Small images whose every pixel is known: each pixel encodes its own position,
// so a wrong crop offset, rotation direction or shared/copied buffer shows up.
#include "corvane/glimfilters/tresize.h"
#include "corvane/tsmat.h"
#include <QDir>
#include <QFileInfo>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QTemporaryDir>
#include <opencv2/core.hpp>
#include <gtest/gtest.h>

namespace {

// 16-bit, value = row * 600 + column * 5 + channel (unique up to 100 by 100).
cv::Mat positions16(int rows, int cols, int cn)
{
    // For 100 by 100 pixels of four channels the largest value is 99 * 600 + 99 * 5 + 3 = 59898,
    // which still fits 16 bits. The column step of 5 leaves room for five channels, and the row
    // step of 600 for 120 columns.
    cv::Mat m(rows, cols, CV_16UC(cn));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            for (int c = 0; c < cn; ++c)
                m.ptr<ushort>(y)[x * cn + c] = ushort(y * 600 + x * 5 + c);
    return m;
}

// Samples are interleaved, so channel c of a column lies at col * channels + c. The matrix must be
// 16-bit, because the row is read as ushort whatever its real type is.
ushort at(const cv::Mat& m, int row, int col, int c = 0) { return m.ptr<ushort>(row)[col * m.channels() + c]; }

// Clears the debug variables for one test and puts them back afterwards.
class DebugEnv
{
public:
    // The initialisers run before the body, so both values are saved before the variables are
    // unset.
    DebugEnv() : m_dir(qgetenv("VL_DEBUG_DIR")), m_win(qgetenv("VL_DEBUG_WINDOW"))
    {
        qunsetenv("VL_DEBUG_DIR");
        qunsetenv("VL_DEBUG_WINDOW");
    }
    ~DebugEnv()
    {
        restore("VL_DEBUG_DIR", m_dir);
        restore("VL_DEBUG_WINDOW", m_win);
    }

private:
    static void restore(const char* name, const QByteArray& v)
    {
        // A null value stands for a variable that was not set, which is removed again rather than
        // left behind as empty text.
        if (v.isNull())
            qunsetenv(name);
        else
            qputenv(name, v);
    }
    QByteArray m_dir, m_win;
};

} // namespace

TEST(TSMat, EmptyImagesHaveUidZero)
{
    EXPECT_EQ(TSMat().uid(), 0u);
    EXPECT_TRUE(TSMat().isEmpty());
    EXPECT_EQ(TSMat(cv::Mat()).uid(), 0u);
    // Five columns but no rows still means no pixels, so this counts as empty.
    EXPECT_TRUE(TSMat(cv::Mat(0, 5, CV_8UC1)).isEmpty());
    const TSMat one(cv::Mat(1, 1, CV_8UC1));
    EXPECT_NE(one.uid(), 0u);
    EXPECT_FALSE(one.isEmpty());
    // Size and type agree here, yet each wrapped image gets its own uid.
    EXPECT_NE(TSMat(cv::Mat(1, 1, CV_8UC1)).uid(), one.uid());
    // Defaults of a new record.
    EXPECT_FLOAT_EQ(one.scale(), 1.0f);
    EXPECT_EQ(one.offset(), QPoint(0, 0));
    EXPECT_EQ(one.ppi(), 75);
    EXPECT_FALSE(one.isRaw());
    EXPECT_EQ(one.colorSpace(), TSMat::prophotoRGB);
    EXPECT_TRUE(one.name().isEmpty());
    EXPECT_FALSE(one.property("x").isValid());
}

TEST(TSMat, WrapsPixelsWithoutCopyAndReportsGeometry)
{
    cv::Mat m = positions16(2, 3, 3);
    const TSMat img(m);
    EXPECT_EQ(img.mat().data, m.data);
    EXPECT_EQ(img.size(), QSize(3, 2));
    EXPECT_EQ(img.width(), 3);
    EXPECT_EQ(img.height(), 2);
    EXPECT_EQ(img.channels(), 3);
    EXPECT_EQ(img.type(), CV_16UC3);
    const cv::Mat c = img.matClone();
    EXPECT_NE(c.data, m.data);
    // NORM_INF is the largest difference between two samples, so 0 means that the pixels are
    // identical.
    EXPECT_EQ(cv::norm(c, m, cv::NORM_INF), 0.0);
    // rows x bytes per row / 1024, truncated.
    EXPECT_EQ(TSMat(cv::Mat(100, 100, CV_16UC3)).totalKB(), 58);
    EXPECT_EQ(TSMat().totalKB(), 0);
}

TEST(TSMat, SettersDetachMetadataButKeepPixelsShared)
{
    TSMat a(positions16(4, 5, 3));
    a.setName("a");
    a.setProperty("k", 1);
    const uint uid = a.uid();
    TSMat b = a;
    EXPECT_EQ(b.uid(), uid);

    // Up to here b shares the record of a. A setter has to give b a record of its own before it
    // writes, or the checks on a below would see the new values.
    b.setIsRaw(true);
    b.setColorSpace(TSMat::sRGB);
    b.setName("b");
    b.setProperty("k", 2);
    b.setScale(0.5f);
    b.setOffset(QPoint(3, 4));
    b.setPpi(300);
    b.setUid(77);

    EXPECT_FALSE(a.isRaw());
    EXPECT_EQ(a.colorSpace(), TSMat::prophotoRGB);
    EXPECT_EQ(a.name(), "a");
    EXPECT_EQ(a.property("k").toInt(), 1);
    EXPECT_FLOAT_EQ(a.scale(), 1.0f);
    EXPECT_EQ(a.offset(), QPoint(0, 0));
    EXPECT_EQ(a.ppi(), 75);
    EXPECT_EQ(a.uid(), uid);

    EXPECT_TRUE(b.isRaw());
    EXPECT_EQ(b.colorSpace(), TSMat::sRGB);
    EXPECT_EQ(b.name(), "b");
    EXPECT_EQ(b.property("k").toInt(), 2);
    EXPECT_EQ(b.offset(), QPoint(3, 4));
    EXPECT_EQ(b.ppi(), 300);
    EXPECT_EQ(b.uid(), 77u);

    // The pixels stay one buffer: a write through one handle reaches the other.
    EXPECT_EQ(a.mat().data, b.mat().data);
    // Assigning a cv::Mat copies only its header, so this write goes to the buffer that a and b
    // share.
    cv::Mat pixels = b.mat();
    pixels.at<cv::Vec3w>(1, 2) = cv::Vec3w(1, 2, 3);
    EXPECT_EQ(a.mat().at<cv::Vec3w>(1, 2), cv::Vec3w(1, 2, 3));

    b.updatePpi(150);
    EXPECT_EQ(b.ppi(), 150);
    // The whole map is replaced, not merged, so "k" is gone from b, while a keeps its own map.
    b.setProperties(QVariantMap{{"only", true}});
    EXPECT_TRUE(b.hasProperty("only"));
    EXPECT_FALSE(b.hasProperty("k"));
    EXPECT_TRUE(a.hasProperty("k"));
}

TEST(TSMat, InPlaceWritersReachEverySharingHandle)
{
    const TSMat a(positions16(2, 2, 3));
    // The update methods can be called on const handles and write into the shared record without
    // detaching it. That is the opposite of the setters, so a change made through one handle shows
    // in its copies.
    a.updateProperty("fullPath", "/x/y/a.tif");
    const TSMat b = a;
    b.updateName("b.tif");
    EXPECT_EQ(a.name(), "b.tif");
    // updateName also replaces the last part of "fullPath", so /x/y/a.tif becomes /x/y/b.tif and
    // the two stay in step.
    EXPECT_EQ(a.property("fullPath").toString(), "/x/y/b.tif");
    EXPECT_EQ(b.property("fullPath").toString(), "/x/y/b.tif");
    b.updateProperty("seen", 5);
    EXPECT_EQ(a.property("seen").toInt(), 5);
}

TEST(TSMat, EqualityComparesUidAndSizeOnly)
{
    TSMat a(cv::Mat(4, 5, CV_8UC1, cv::Scalar(1)));
    TSMat b(cv::Mat(4, 5, CV_8UC1, cv::Scalar(2)));
    EXPECT_TRUE(a != b);
    // The pixels still differ, 1 against 2, but with the same uid and size the handles are equal.
    // An equal uid is not enough when the size differs, as the 5 by 4 image shows.
    b.setUid(a.uid());
    EXPECT_TRUE(a == b);
    TSMat c(cv::Mat(5, 4, CV_8UC1));
    c.setUid(a.uid());
    EXPECT_TRUE(a != c);
    EXPECT_TRUE(TSMat() == TSMat());
}

TEST(TSMat, CropClipsAtTheFarEdgeAndKeysByTheRequestedRectangle)
{
    TSMat src(positions16(100, 100, 1));
    src.setName("n");
    src.setColorSpace(TSMat::sRGB);
    src.setScale(0.5f);
    struct Case { QRect requested; bool clip; QRect block; };
    // Rectangles are x, y, width, height. At the far edge the size is cut: (95, 95, 10, 10) keeps
    // 5 by 5. A negative corner is moved to 0 with the size kept. A start beyond the image is
    // moved to the last column, so x = 150 becomes 99 and one column is left.
    const Case cases[] = {
        {QRect(95, 95, 10, 10), true, QRect(95, 95, 5, 5)},
        {QRect(-10, -10, 5, 5), true, QRect(0, 0, 5, 5)},
        {QRect(10, 20, 3, 4), false, QRect(10, 20, 3, 4)},
        {QRect(10, 20, 3, 4), true, QRect(10, 20, 3, 4)},
        {QRect(150, 40, 10, 10), true, QRect(99, 40, 1, 10)},
    };
    for (const Case& c : cases) {
        const TSMat out = src.crop(c.requested, c.clip);
        ASSERT_EQ(out.size(), c.block.size()) << c.requested.x() << "," << c.requested.y();
        // The expected value is worked out from the block's place in the source, so a wrong offset
        // fails at once: the first pixel of the block at (95, 95) must read 95 * 600 + 95 * 5 =
        // 57475.
        for (int y = 0; y < c.block.height(); ++y)
            for (int x = 0; x < c.block.width(); ++x)
                ASSERT_EQ(at(out.mat(), y, x), (c.block.y() + y) * 600 + (c.block.x() + x) * 5);
        // The key comes from the rectangle as requested, so a caller can work it out without
        // knowing how far the crop was clipped.
        EXPECT_EQ(out.uid(), TUid::hash(c.requested, src.uid()));
        EXPECT_NE(out.mat().data, src.mat().data);
        // The colour space is carried over, while name and scale go back to their defaults.
        EXPECT_EQ(out.colorSpace(), TSMat::sRGB);
        EXPECT_TRUE(out.name().isEmpty());
        EXPECT_FLOAT_EQ(out.scale(), 1.0f);
    }
    // Null and inverted rectangles share the source; an empty source gives an empty image.
    EXPECT_EQ(src.crop().mat().data, src.mat().data);
    EXPECT_EQ(src.crop(QRect()).uid(), src.uid());
    // The corners give a width of 5 - 10 + 1 = -4, so this rectangle is not valid and the source
    // comes back.
    EXPECT_EQ(src.crop(QRect(QPoint(10, 10), QPoint(5, 20))).uid(), src.uid());
    EXPECT_TRUE(TSMat().crop(QRect(0, 0, 2, 2)).isEmpty());
    // Without clipping a rectangle outside the image is the caller's error.
    EXPECT_THROW(src.crop(QRect(95, 95, 10, 10), false), cv::Exception);
}

TEST(TSMat, ResizeUidsAndSharing)
{
    TSMat src(positions16(20, 30, 3));
    src.setName("img");
    src.setProperty("fullPath", "/p/img.tif");
    src.setIsRaw(true);
    src.setColorSpace(TSMat::sRGB);
    src.setPpi(240);
    src.setOffset(QPoint(2, 3));
    src.setScale(0.25f);

    // A factor this close to 1 counts as no change, so the result keeps both the uid and the
    // buffer of the source.
    EXPECT_EQ(src.resize(1.00005).uid(), src.uid());
    EXPECT_EQ(src.resize(1.00005).mat().data, src.mat().data);
    EXPECT_TRUE(src.resize(0).isEmpty());
    EXPECT_TRUE(src.resize(-1).isEmpty());
    EXPECT_TRUE(TSMat().resize(0.5).isEmpty());

    const TSMat half = src.resize(0.5);
    EXPECT_EQ(half.uid(), src.resize(0.5).uid());
    // The key is built from the factor as a float and the source's uid, so the same request gives
    // the same uid again without looking at the pixels.
    EXPECT_EQ(half.uid(), TUid::hash(0.5f, src.uid()));
    EXPECT_EQ(half.size(), QSize(15, 10));
    // The direct call pins the arguments that resize passes on: with others the pixels could
    // change while size and uid still matched.
    EXPECT_EQ(cv::norm(half.mat(), TResize::resize(src.mat(), 0.5, 0, 0, 0, 0.33333f, 0.33333f), cv::NORM_INF), 0.0);
    // Metadata follows the source, except uid and scale.
    EXPECT_EQ(half.name(), "img");
    EXPECT_EQ(half.property("fullPath").toString(), "/p/img.tif");
    EXPECT_TRUE(half.isRaw());
    EXPECT_EQ(half.colorSpace(), TSMat::sRGB);
    EXPECT_EQ(half.ppi(), 240);
    EXPECT_EQ(half.offset(), QPoint(2, 3));
    EXPECT_FLOAT_EQ(half.scale(), 1.0f);

    // Size mode: a target size is reached exactly and keyed by width, height and uid.
    const TSMat sized = src.resize(1.0, 7, 5);
    EXPECT_EQ(sized.size(), QSize(7, 5));
    EXPECT_EQ(sized.uid(), TUid::hash(7u, 5u, src.uid()));
    // The source already measures 30 by 20, so the target size overrules the factor 3.0 and the
    // buffer is shared.
    EXPECT_EQ(src.resize(3.0, 30, 20).mat().data, src.mat().data);
    // 61 by 41 is no whole multiple of 30 by 20, so the size has to come from the target itself.
    EXPECT_EQ(src.resize(1.0, 61, 41).size(), QSize(61, 41));
}

TEST(TSMat, RotationsMoveEveryPixelWhereExpected)
{
    for (int cn : {3, 4}) {
        const TSMat src(positions16(2, 3, cn));  // 3 wide, 2 high
        const int rows = 2, cols = 3;
        struct Case { int rot; int outRows, outCols; };
        // Codes 1 and 3 are quarter turns and swap rows with columns. Code 2 is the half turn, 4
        // mirrors left to right and 5 mirrors top to bottom, and these keep the size.
        const Case cases[] = {{1, 3, 2}, {2, 2, 3}, {3, 3, 2}, {4, 2, 3}, {5, 2, 3}};
        for (const Case& c : cases) {
            const TSMat out = src.rotate(c.rot);
            ASSERT_EQ(out.height(), c.outRows);
            ASSERT_EQ(out.width(), c.outCols);
            EXPECT_EQ(out.uid(), TUid::hash(uint(c.rot), src.uid()));
            for (int i = 0; i < rows; ++i)
                for (int j = 0; j < cols; ++j) {
                    // The loops walk the source, and (r, k) is the row and column where pixel (i,
                    // j) must land. Code 1 turns counter-clockwise: the top right pixel (0, 2)
                    // goes to r = 3 - 1 - 2 = 0, k = 0. Code 3 turns clockwise: the top left pixel
                    // (0, 0) goes to r = 0, k = 2 - 1 - 0 = 1.
                    int r = 0, k = 0;
                    switch (c.rot) {
                    case 1: r = cols - 1 - j; k = i; break;
                    case 2: r = rows - 1 - i; k = cols - 1 - j; break;
                    case 3: r = j; k = rows - 1 - i; break;
                    case 4: r = i; k = cols - 1 - j; break;
                    case 5: r = rows - 1 - i; k = j; break;
                    }
                    for (int ch = 0; ch < cn; ++ch)
                        ASSERT_EQ(at(out.mat(), r, k, ch), at(src.mat(), i, j, ch)) << "rot " << c.rot;
                }
        }
        EXPECT_EQ(src.rotate(0).uid(), src.uid());
        EXPECT_EQ(src.rotate(0).mat().data, src.mat().data);
        // 0 and 6 lie on either side of the codes 1 to 5 and hand the source back without a copy.
        EXPECT_EQ(src.rotate(6).mat().data, src.mat().data);
    }
}

TEST(TSMat, FlipAndTrueRotateMakeNewImages)
{
    TSMat src(positions16(2, 3, 3));
    src.setColorSpace(TSMat::None);
    src.setName("x");
    const TSMat h = src.flip(true, false);
    // The first argument mirrors left to right, so the last column, 2, comes first. The second
    // mirrors top to bottom.
    EXPECT_EQ(at(h.mat(), 0, 0), at(src.mat(), 0, 2));
    const TSMat v = src.flip(false, true);
    EXPECT_EQ(at(v.mat(), 0, 0), at(src.mat(), 1, 0));
    const TSMat both = src.flip(true, true);
    EXPECT_EQ(at(both.mat(), 0, 0), at(src.mat(), 1, 2));
    const TSMat none = src.flip(false, false);
    EXPECT_EQ(none.mat().data, src.mat().data);
    // Even the flip that changes nothing, and shares the source's buffer, gets a new uid. The
    // colour space is kept and the name is dropped.
    for (const TSMat& t : {h, v, both, none}) {
        EXPECT_NE(t.uid(), src.uid());
        EXPECT_NE(t.uid(), 0u);
        EXPECT_EQ(t.colorSpace(), TSMat::None);
        EXPECT_TRUE(t.name().isEmpty());
    }

    const TSMat same = src.trueRotate(0);
    EXPECT_EQ(same.size(), src.size());
    EXPECT_EQ(cv::norm(same.mat(), src.mat(), cv::NORM_INF), 0.0);
    EXPECT_EQ(src.trueRotate(90).size(), QSize(2, 3));
    EXPECT_EQ(src.trueRotate(180).size(), QSize(3, 2));
    // A quarter turn of an odd-sized square is exact: the centre pixel stays put.
    const TSMat sq(positions16(5, 5, 3));
    const TSMat q = sq.trueRotate(90);
    EXPECT_EQ(q.size(), QSize(5, 5));
    EXPECT_EQ(at(q.mat(), 2, 2), at(sq.mat(), 2, 2));
    EXPECT_EQ(at(q.mat(), 0, 0), at(sq.mat(), 0, 4));  // counter-clockwise like rotate(1)
    // At 45 degrees the box around 3 by 2 pixels measures (3 + 2) * 0.7071 = 3.54 both ways, which
    // becomes 4.
    EXPECT_EQ(src.trueRotate(45).size(), QSize(4, 4));
}

TEST(TSMat, CloneRoiAndMetadataCopy)
{
    TSMat src(positions16(6, 8, 3));
    src.setName("s");
    src.setProperty("p", 1);
    src.setScale(0.5f);
    // Both forms keep uid and metadata. The argument only decides whether the pixels are shared,
    // which is the default, or copied.
    const TSMat shallow = src.clone();
    const TSMat deep = src.clone(false);
    EXPECT_EQ(shallow.uid(), src.uid());
    EXPECT_EQ(deep.uid(), src.uid());
    EXPECT_EQ(shallow.mat().data, src.mat().data);
    EXPECT_NE(deep.mat().data, src.mat().data);
    EXPECT_EQ(deep.name(), "s");
    EXPECT_FLOAT_EQ(deep.scale(), 0.5f);
    EXPECT_EQ(deep.property("p").toInt(), 1);

    // Inclusive corners: (2,1)-(4,3) is 3 by 3.
    const cv::Mat roi = src.getRoi(QRect(QPoint(2, 1), QPoint(4, 3)));
    ASSERT_EQ(roi.size(), cv::Size(3, 3));
    // QPoint is (x, y) but at() takes row before column, so the corner (2, 1) is row 1, column 2.
    EXPECT_EQ(at(roi, 0, 0), at(src.mat(), 1, 2));
    EXPECT_EQ(at(roi, 2, 2), at(src.mat(), 3, 4));
    EXPECT_NE(roi.data, src.mat().data);

    // setRoi writes into the pixels every sharing handle sees.
    EXPECT_TRUE(shallow.setRoi(cv::Mat(2, 2, CV_16UC3, cv::Scalar(7, 8, 9)), QPoint(6, 4)));
    EXPECT_EQ(src.mat().at<cv::Vec3w>(5, 7), cv::Vec3w(7, 8, 9));
    EXPECT_EQ(src.mat().at<cv::Vec3w>(4, 6), cv::Vec3w(7, 8, 9));
    EXPECT_EQ(at(src.mat(), 3, 6), 3 * 600 + 6 * 5);
    EXPECT_NE(deep.mat().at<cv::Vec3w>(5, 7), cv::Vec3w(7, 8, 9));

    TSMat target(cv::Mat(1, 1, CV_8UC1));
    // This second handle shows whether target detaches before it takes the new metadata: its own
    // name must stay empty.
    const TSMat sharer = target;
    const uint ownUid = target.uid();
    // With false the target keeps its own uid, and with true it takes over the source's as well.
    target.copyMetaDataFrom(src, false);
    EXPECT_EQ(target.uid(), ownUid);
    EXPECT_EQ(target.name(), "s");
    EXPECT_FLOAT_EQ(target.scale(), 0.5f);
    EXPECT_TRUE(sharer.name().isEmpty());
    target.copyMetaDataFrom(src, true);
    EXPECT_EQ(target.uid(), src.uid());
    // Copying from a handle of its own record is harmless.
    target.copyMetaDataFrom(target, true);
    EXPECT_EQ(target.name(), "s");
}

TEST(TSMat, ValueReadsTheClampedPixel)
{
    cv::Mat m(2, 3, CV_16UC3);
    // Red grows by 30000 per column and green jumps from 0 to 65535 between the rows, so a colour
    // tells which pixel was read.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            m.at<cv::Vec3w>(y, x) = cv::Vec3w(ushort(x * 30000), ushort(y * 65535), 0);
    const TSMat img(m);
    // Positions are fractions of width and height. Here 3 * 2 = 6 and 2 * -1 = -2 lie outside the
    // image and are clamped to column 2 and row 0.
    const QColor c = img.value(QPointF(2, -1));  // last column, first row
    EXPECT_NEAR(c.redF(), 60000 / 65535.0, 1e-4);
    EXPECT_NEAR(c.greenF(), 0.0, 1e-4);
    EXPECT_NEAR(c.alphaF(), 1.0, 1e-4);
    // qRound(3 * 0.4) = 1, qRound(2 * 0.6) = 1.
    EXPECT_NEAR(img.value(QPointF(0.4, 0.6)).redF(), 30000 / 65535.0, 1e-4);
    EXPECT_NEAR(img.value(QPointF(0.4, 0.6)).greenF(), 1.0, 1e-4);

    // 51 / 255 = 0.2, and a single channel fills red and blue alike.
    const TSMat grey(cv::Mat(1, 1, CV_8UC1, cv::Scalar(51)));
    const QColor g = grey.value(QPointF(0, 0));
    EXPECT_NEAR(g.redF(), 0.2, 1e-4);
    EXPECT_NEAR(g.blueF(), 0.2, 1e-4);
    const TSMat rgba(cv::Mat(1, 1, CV_8UC4, cv::Scalar(255, 0, 102, 51)));
    EXPECT_NEAR(rgba.value(QPointF(0, 0)).alphaF(), 0.2, 1e-4);
    EXPECT_NEAR(rgba.value(QPointF(0, 0)).blueF(), 0.4, 1e-4);

    // Float samples and two-channel images are not read as colours and give an invalid QColor.
    EXPECT_FALSE(TSMat(cv::Mat(2, 2, CV_32FC3, cv::Scalar::all(0.5))).value(QPointF(0, 0)).isValid());
    EXPECT_FALSE(TSMat(cv::Mat(2, 2, CV_8UC2, cv::Scalar::all(5))).value(QPointF(0, 0)).isValid());
}

TEST(TSMat, QImageConversions)
{
    EXPECT_TRUE(TSMat().qImage(false).isNull());

    const TSMat rgb8(cv::Mat(1, 2, CV_8UC3, cv::Scalar(10, 20, 30)));
    const QImage a = rgb8.qImage(true);  // no alpha: the checkerboard does not apply
    EXPECT_EQ(a.format(), QImage::Format_ARGB32);
    EXPECT_EQ(a.pixel(1, 0), qRgba(10, 20, 30, 255));

    const TSMat rgba16(cv::Mat(1, 1, CV_16UC4, cv::Scalar(0xABFF, 0x0100, 0x00FF, 0x8000)));
    // Only the high byte of a 16-bit sample is kept, without rounding, so 0x00FF becomes 0 and
    // 0xABFF becomes 0xAB.
    EXPECT_EQ(rgba16.qImage(false).pixel(0, 0), qRgba(0xAB, 0x01, 0x00, 0x80));

    const TSMat f(cv::Mat(1, 1, CV_32FC3, cv::Scalar(0.5, 1.7, -0.2)));
    // 0.5 * 255 = 127.5 is rounded to 128, while 1.7 and -0.2 are clamped to 255 and 0.
    EXPECT_EQ(f.qImage(false).pixel(0, 0), qRgba(128, 255, 0, 255));

    // Over the checkerboard: cells of 16, 178 where the parities agree, 255 where they differ.
    cv::Mat m(17, 17, CV_8UC4, cv::Scalar(100, 0, 255, 0));
    m.at<cv::Vec4b>(16, 16) = cv::Vec4b(100, 0, 255, 255);
    // at() takes row before column and pixel() takes x before y, so this is the pixel read as (1,
    // 0) below. The side of 17 reaches just into the second cell, which gives a corner for each
    // pairing of parities.
    m.at<cv::Vec4b>(0, 1) = cv::Vec4b(100, 0, 255, 51);
    const QImage ck = TSMat(m).qImage(true);
    EXPECT_EQ(ck.pixel(0, 0), qRgba(178, 178, 178, 255));
    EXPECT_EQ(ck.pixel(16, 0), qRgba(255, 255, 255, 255));
    EXPECT_EQ(ck.pixel(0, 16), qRgba(255, 255, 255, 255));
    EXPECT_EQ(ck.pixel(16, 16), qRgba(100, 0, 255, 255));
    // alpha 0.2: 100*0.2 + 178*0.8 = 162.4, 0 + 142.4, 51 + 142.4 = 193.4; truncated.
    EXPECT_EQ(ck.pixel(1, 0), qRgba(162, 142, 193, 255));

    // 16-bit over the checkerboard uses the high byte as the colour.
    cv::Mat m16(1, 1, CV_16UC4, cv::Scalar(0xC8FF, 0, 0, 65535));
    EXPECT_EQ(TSMat(m16).qImage(true).pixel(0, 0), qRgba(200, 0, 0, 255));

    // A larger image goes through several parallel parts; every row must be filled.
    const TSMat big(positions16(100, 40, 3));
    const QImage bi = big.qImage(false);
    // In column 5 red is y * 600 + 25 and its high byte is the colour: row 13 gives 7825 >> 8 =
    // 30.
    for (int y = 0; y < 100; y += 13)
        EXPECT_EQ(qRed(bi.pixel(5, y)), (y * 600 + 25) >> 8);
}

TEST(TSMat, RegisteredForVariantsAndHashesByUid)
{
    // Registered at load time, without the library's start-up.
    EXPECT_EQ(QMetaType::type("TSMat"), qMetaTypeId<TSMat>());
    const TSMat img(cv::Mat(3, 3, CV_8UC1));
    // A variant that holds an image hashes to the image's uid, and an empty image to 0, so the
    // pixels need not be read.
    EXPECT_EQ(TUid::hash(QVariant::fromValue(img)), img.uid());
    EXPECT_EQ(TUid::hash(QVariant::fromValue(TSMat())), 0u);

    // The QML-facing properties and default-argument overloads.
    const QMetaObject& mo = TSMat::staticMetaObject;
    for (const char* p : {"size", "offset", "scale", "uid", "name", "ppi", "channels", "isRaw", "colorSpace"}) {
        const int i = mo.indexOfProperty(p);
        ASSERT_GE(i, 0) << p;
        EXPECT_FALSE(mo.property(i).isWritable()) << p;
    }
    EXPECT_EQ(mo.property(mo.indexOfProperty("size")).readOnGadget(&img).toSize(), QSize(3, 3));
    // moc lists a method once for each default argument that can be left out, so the shorter forms
    // of crop and resize vanish from this list if a default is removed.
    for (const char* m : {"imshow(QString)", "imshow(QString,bool)", "crop()", "crop(QRect)", "crop(QRect,bool)",
                          "resize(double)", "resize(double,int)", "resize(double,int,int)", "rotate(int)",
                          "value(QPointF)", "clone()", "clone(bool)", "updatePpi(int)", "isEmpty()",
                          "hasProperty(QString)", "property(QString)", "properties()",
                          "updateProperty(QString,QVariant)", "updateName(QString)"})
        EXPECT_GE(mo.indexOfMethod(m), 0) << m;
}

TEST(TSMat, DebugText)
{
    const TSMat img(cv::Mat(2, 3, CV_8UC1));
    QString s;
    // The temporary QDebug is destroyed at the end of this statement, so its text is complete in s
    // on the next line.
    QDebug(&s) << img;
    EXPECT_EQ(s, QString(" TSMat(3,2)-%1 ").arg(img.uid()));
}

TEST(TSMat, ImshowWritesOnlyIntoTheConfiguredFolder)
{
    // Declared first and so destroyed last: the variables are put back only after the temporary
    // folder is gone.
    DebugEnv env;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TSMat img(cv::Mat(4, 4, CV_8UC3, cv::Scalar(255, 0, 0)));

    // Nothing configured: nothing happens, neither file nor window.
    img.imshow("quiet", false);
    img.imshow("quiet");
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    qputenv("VL_DEBUG_DIR", dir.path().toUtf8());
    img.imshow("dbg", false);
    ASSERT_TRUE(QFileInfo::exists(dir.filePath("dbg.tif")));
    // Without the window switch a window request writes the file instead.
    img.imshow("win");
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("win.tif")));
    // Folder parts of the name cannot leave the debug folder.
    img.imshow("../../escape", false);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("escape.tif")));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(dir.path()).dir().filePath("escape.tif")));
    // An empty image writes no file, even with the folder configured.
    TSMat().imshow("empty", false);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("empty.tif")));
}

TEST(TSMatList, NavigationPushAndRemove)
{
    TSMatList list;
    EXPECT_EQ(list.currentIndex(), -1);
    EXPECT_FALSE(list.hasPrev());
    EXPECT_FALSE(list.hasNext());
    // Each append makes the new entry the current one, so the index ends at 2.
    for (const char* n : {"a", "b", "c"})
        list.append({TSMat(cv::Mat(1, 1, CV_8UC1)), n});
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.currentIndex(), 2);
    EXPECT_TRUE(list.hasPrev());
    EXPECT_FALSE(list.hasNext());
    list.next();
    EXPECT_EQ(list.currentIndex(), 2);

    // Three steps back from index 2 go to 1, then 0, and then stay at 0.
    list.prev();
    list.prev();
    list.prev();
    EXPECT_EQ(list.currentIndex(), 0);
    EXPECT_TRUE(list.hasNext());
    // This makes "b" at index 1 current, so the push below drops "c" and puts "d" in its place:
    // the count stays 3.
    list.next();
    // push after going back drops everything after the current entry.
    list.push({TSMat(), "d"});
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(list.at(2).name, "d");
    EXPECT_EQ(list.at(1).name, "b");
    EXPECT_EQ(list.currentIndex(), 2);

    // An index outside the list is ignored.
    list.remove(7);
    EXPECT_EQ(list.count(), 3);
    list.remove(2);  // the last one: current moves to the new last
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(list.currentIndex(), 1);
    list.setCurrentIndex(1);
    // Removing an entry before the current one moves the index down with it, from 1 to 0, so "b"
    // stays current.
    list.remove(0);
    EXPECT_EQ(list.currentIndex(), 0);
    EXPECT_EQ(list.at(0).name, "b");
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.currentIndex(), -1);
}
