// The CPU image item as QML creates it, painted into a QImage.
#include "corvane/corvane.h"
#include "corvane/imageio/colormanagementsystem.h"
#include "corvane/imageio/workspace.h"
#include "core/testprofiles.h"
#include "corvane/tsmat.h"
#include <QtCore/QTemporaryDir>
#include <QtGui/QPainter>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickPaintedItem>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <memory>

namespace {

// Builds the item from a line of QML before each test, drives it through its named properties and
// checks the pixels it paints or the signals it sends. The usual path is show(), which sets image,
// brightness and contrast, then painted(), which renders the item at its own size and hands back
// the canvas to probe. The library and the QML engine are started once and shared by the tests,
// while the item is new each time, so its settings begin at their defaults. The colour test also
// changes the global colour management system, so it has to run after the tests that expect
// untransformed colours.
class SMatViewTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The engine pointer doubles as the "already started" flag, so a second call neither
        // starts the library again nor replaces the shared engine.
        if (s_engine)
            return;
        s_dirs = new QTemporaryDir;
        // The temporary directory has to exist first, since all three paths handed to the library
        // lie inside it.
        Corvane::init(s_dirs->path() + "/user", s_dirs->path() + "/app", s_dirs->path() + "/tgrc/");
        s_engine = new QQmlEngine;
    }

    void SetUp() override
    {
        QQmlComponent component(s_engine);
        component.setData("import Marnix 1.0\nTSMatView {}\n", QUrl());
        // create() hands ownership to the caller, so the unique_ptr deletes the item after each
        // test. The cast yields null both when the QML fails to load and when the object is no
        // painted item, and the assertion then prints the component's errors.
        item.reset(qobject_cast<QQuickPaintedItem*>(component.create()));
        ASSERT_NE(item, nullptr) << component.errorString().toStdString();
    }

    // The defaults are neutral: (v + 0 - 0.5) * 1 + 0.5 gives v back.
    void show(const TSMat& image, float brightness = 0.0f, float contrast = 1.0f)
    {
        item->setProperty("tsmat", QVariant::fromValue(image));
        item->setProperty("brightness", brightness);
        item->setProperty("contrast", contrast);
    }

    // The item painted over an opaque red canvas of its size.
    QImage painted() const
    {
        // The canvas takes the item's size, which follows the image, so show() has to come first.
        // Any transparency in the painted image lets the red through.
        QImage canvas(int(item->width()), int(item->height()), QImage::Format_ARGB32);
        canvas.fill(qRgb(255, 0, 0));
        QPainter painter(&canvas);
        item->paint(&painter);
        // Painting is finished before the canvas is returned, so the caller reads completed
        // pixels.
        painter.end();
        return canvas;
    }

    static QTemporaryDir* s_dirs;
    static QQmlEngine* s_engine;
    std::unique_ptr<QQuickPaintedItem> item;
};

QTemporaryDir* SMatViewTest::s_dirs = nullptr;
QQmlEngine* SMatViewTest::s_engine = nullptr;

// The matrix has 4 rows and 6 columns, so it is shown 6 wide and 4 high. Scalar entries beyond the
// type's channel count are ignored.
cv::Mat filled(int type, const cv::Scalar& value)
{
    return cv::Mat(4, 6, type, value);
}

// On values in 0..1 the adjustment is ((v + brightness) - 0.5) * contrast + 0.5.
TEST_F(SMatViewTest, BrightnessAndContrastTable)
{
    // The first row by hand: 100 / 255 is 0.392, plus 0.2 minus 0.5 is 0.092, times 1.5 plus 0.5
    // is 0.638, or 163 of 255; 200 ends at 1.226 and is cut to 255. The 16-bit values are 8-bit
    // ones times 257 (25700 is 100 * 257), so both depths must give the same colour.
    const struct
    {
        const char* name;
        int type;
        cv::Scalar pixel;
        float brightness, contrast;
        QRgb expected;
    } rows[] = {
        {"8-bit RGB", CV_8UC3, {100, 150, 200}, 0.2f, 1.5f, qRgb(163, 238, 255)},
        {"8-bit RGBA", CV_8UC4, {100, 150, 200, 255}, 0.2f, 1.5f, qRgb(163, 238, 255)},
        {"16-bit RGB", CV_16UC3, {25700, 38550, 51400}, 0.2f, 1.5f, qRgb(163, 238, 255)},
        {"16-bit RGBA", CV_16UC4, {25700, 38550, 51400, 65535}, 0.2f, 1.5f, qRgb(163, 238, 255)},
        {"8-bit darker, flatter", CV_8UC3, {0, 128, 255}, -0.2f, 0.5f, qRgb(38, 102, 166)},
        {"16-bit steeper", CV_16UC3, {17990, 32896, 51400}, 0.01f, 2.0f, qRgb(18, 134, 255)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        show(TSMat(filled(row.type, row.pixel)), row.brightness, row.contrast);
        const QImage shown = painted();
        ASSERT_EQ(shown.size(), QSize(6, 4));
        EXPECT_EQ(shown.pixel(0, 0), row.expected);
        // The opposite corner shows that the whole image was converted, with rows and columns in
        // the right order.
        EXPECT_EQ(shown.pixel(5, 3), row.expected);
    }
}

// With an adjustment, float pixels get no gain: the whole image is the offset.
TEST_F(SMatViewTest, FloatImageWithAnAdjustmentIsOneColour)
{
    cv::Mat f(4, 6, CV_32FC3, cv::Scalar(0.2f, 0.5f, 0.9f));
    // The left half gets another colour, so one result for both halves can't come from the pixels.
    // The offset is (0.1 - 0.5) * 1.2 + 0.5 = 0.02, which is 5 of 255.
    f(cv::Rect(0, 0, 3, 4)).setTo(cv::Scalar(0.9f, 0.1f, 0.0f));
    show(TSMat(f), 0.1f, 1.2f);
    const QImage shown = painted();
    EXPECT_EQ(shown.pixel(0, 0), qRgb(5, 5, 5));
    EXPECT_EQ(shown.pixel(5, 3), qRgb(5, 5, 5));
}

// Unadjusted, a transparent image is shown over the 16-pixel checker; any
// adjustment keeps its alpha, so the canvas shows through.
TEST_F(SMatViewTest, UnadjustedImagesComposeOverTheChecker)
{
    // At 40 by 20 the image reaches past one 16-pixel square in both directions, so a neighbouring
    // square and the diagonal one can both be probed.
    const TSMat clear(cv::Mat(20, 40, CV_8UC4, cv::Scalar(10, 20, 30, 0)));
    show(clear);
    QImage shown = painted();
    const QRgb a = shown.pixel(0, 0), b = shown.pixel(16, 0);
    EXPECT_NE(a, b);
    for (QRgb p : {a, b}) {
        EXPECT_TRUE(qRed(p) == 255 || qRed(p) == 178) << qRed(p);
        EXPECT_EQ(qRed(p), qGreen(p));
        EXPECT_EQ(qRed(p), qBlue(p));
    }
    // One step right and one step down lands on the same shade again, as on a chessboard.
    EXPECT_EQ(shown.pixel(16, 16), a);

    show(clear, 0.002f, 1.0f); // alpha 0 becomes 1 of 255
    shown = painted();
    EXPECT_GE(qRed(shown.pixel(0, 0)), 253);
    EXPECT_LE(qGreen(shown.pixel(0, 0)), 1);
}

TEST_F(SMatViewTest, ChangesOfAThousandthOrLessAreIgnored)
{
    // Signal names are matched as strings at run time, so they must be spelled exactly as the item
    // declares them; otherwise the spy records nothing.
    QSignalSpy brightness(item.get(), SIGNAL(brightnesslChanged(float)));
    QSignalSpy contrast(item.get(), SIGNAL(contrastlChanged(float)));
    // The steps build on each other: a value is compared with the last accepted one, not the last
    // one asked for. 0.001 is refused, yet 0.0015 passes because it is measured from 0; 0.0024 is
    // then only 0.0009 away and is refused.
    const struct
    {
        const char* property;
        float value;
        bool changes;
    } steps[] = {{"brightness", 0.001f, false}, {"brightness", 0.0015f, true}, {"brightness", 0.0024f, false},
                 {"brightness", -0.5f, true},   {"contrast", 0.999f, false},   {"contrast", 1.0011f, true},
                 {"contrast", 1.002f, false},   {"contrast", 3.0f, true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.property) + " " + std::to_string(step.value));
        QSignalSpy& spy = step.property[0] == 'b' ? brightness : contrast;
        const int before = spy.count();
        const float was = item->property(step.property).toFloat();
        item->setProperty(step.property, step.value);
        EXPECT_EQ(spy.count() - before, step.changes ? 1 : 0);
        EXPECT_FLOAT_EQ(item->property(step.property).toFloat(), step.changes ? step.value : was);
        if (step.changes) {
            EXPECT_FLOAT_EQ(spy.last().at(0).toFloat(), step.value);
        }
    }
}

TEST_F(SMatViewTest, TheSameImageTwiceSignalsOnce)
{
    QSignalSpy spy(item.get(), SIGNAL(tsmatChanged(TSMat)));
    const TSMat image(cv::Mat(12, 30, CV_8UC3, cv::Scalar(1, 2, 3)));
    show(image);
    show(image);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(item->width(), 30);
    EXPECT_EQ(item->height(), 12);
    // Equal pixels don't count as the same image: a TSMat newly built around them signals again.
    show(TSMat(image.mat())); // same pixels, another image
    EXPECT_EQ(spy.count(), 2);
}

// Last: the display profile stays for the rest of the program. ProPhoto-tagged
// images convert from the working space, the others from sRGB.
TEST_F(SMatViewTest, ColourSpaceTagChoosesTheSourceProfile)
{
    const QByteArray bytes = vltest::makeRgbProfile(2.2, vltest::kRec2020Primaries);
    cmsHPROFILE display = cmsOpenProfileFromMem(bytes.constData(), cmsUInt32Number(bytes.size()));
    // A display profile left by an earlier test would have changed the colours those tests expect,
    // so the run stops here if one is already set.
    ASSERT_EQ(Workspace::m_colorManagementSystem.deviceProfileCount(), 0);
    Workspace::m_colorManagementSystem.setDeviceColorProfile(bytes.constData(), bytes.size());

    cmsHPROFILE working = cmsOpenProfileFromMem(Workspace::m_workingICCData.constData(),
                                                cmsUInt32Number(Workspace::m_workingICCData.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    const uchar source[3] = {200, 120, 40};
    // Converts the source colour with lcms2 directly, giving a reference that doesn't pass through
    // the item.
    auto direct = [&](cmsHPROFILE from) {
        uchar out[3];
        cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_8, display, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
        cmsDoTransform(t, source, out, 1);
        cmsDeleteTransform(t);
        return qRgb(out[0], out[1], out[2]);
    };
    const QRgb fromWorking = direct(working);
    const QRgb fromSRGB = direct(srgb);
    // The two references must lie well apart. A sum above 10 means red or green differs by at
    // least 6, so a result within 1 of one reference can't also match the other.
    ASSERT_GT(std::abs(qRed(fromWorking) - qRed(fromSRGB)) + std::abs(qGreen(fromWorking) - qGreen(fromSRGB)), 10);

    const struct
    {
        TSMat::ColorSpace tag;
        QRgb expected;
    } rows[] = {{TSMat::prophotoRGB, fromWorking}, {TSMat::sRGB, fromSRGB}, {TSMat::None, fromSRGB}};
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.tag));
        TSMat image(cv::Mat(2, 2, CV_8UC3, cv::Scalar(source[0], source[1], source[2])));
        image.setColorSpace(row.tag);
        show(image);
        const QRgb p = painted().pixel(1, 1);
        EXPECT_LE(std::abs(qRed(p) - qRed(row.expected)), 1);
        EXPECT_LE(std::abs(qGreen(p) - qGreen(row.expected)), 1);
        EXPECT_LE(std::abs(qBlue(p) - qBlue(row.expected)), 1);
    }
    cmsCloseProfile(working);
    cmsCloseProfile(srgb);
    cmsCloseProfile(display);
}

} // namespace
