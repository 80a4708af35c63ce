// The colour-managed image view in a real window: textures come from the
// processing thread, the window is read back with grabWindow, the view at 1:1.
#include "corvane/corvane.h"
#include "corvane/imageio/colormanagementsystem.h"
#include "corvane/imageio/workspace.h"
#include "corvane/tdrawtexturebase.h"
#include "core/testimages.h"
#include "corvane/timpserver.h"
#include "corvane/timpserverthread.h"
#include "corvane/tsfbo.h"
#include "core/eventwait.h"
#include "core/messagelog.h"
#include "core/testprofiles.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLExtraFunctions>
#include <QtGui/QOpenGLFunctions>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>
#include <functional>
#include <memory>
#include <string>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <opencv2/imgproc.hpp>

namespace {

const char* kScene = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import TBase 1.0
import Marnix 1.0
Window {
    width: 200; height: 120; visible: true; color: "#204080"
    TImpServer { objectName: "server"; x: 180; y: 100; width: 8; height: 8 }
    TGLImageView { objectName: "view1" }
    TGLImageView { objectName: "view2"; x: 100 }
}
)";

const QRgb kWindowColour = qRgb(0x20, 0x40, 0x80);

void onServer(const std::function<void()>& fn)
{
    QMetaObject::invokeMethod(TImpServer::impThread(), fn, Qt::BlockingQueuedConnection);
}

// A context on the GUI thread in the share group, to ask whether a name is
// still a texture.
class ShareProbe
{
public:
    ShareProbe()
    {
        m_context.setShareContext(QOpenGLContext::globalShareContext());
        m_context.setFormat(QOpenGLContext::globalShareContext()->format());
        m_context.create();
        m_surface.setFormat(m_context.format());
        m_surface.create();
    }
    bool isTexture(uint id)
    {
        if (!m_context.makeCurrent(&m_surface))
            return true;
        const bool alive = m_context.functions()->glIsTexture(id) == GL_TRUE;
        m_context.doneCurrent();
        return alive;
    }

private:
    QOpenGLContext m_context;
    QOffscreenSurface m_surface;
};

// 40 x 40, four 20-pixel quadrants: three opaque colours, the bottom right
// fully transparent. In float, the top left is over range.
cv::Mat quadrants(int depth)
{
    cv::Mat m(40, 40, CV_8UC4);
    m(cv::Rect(0, 0, 20, 20)).setTo(cv::Scalar(230, 50, 20, 255));
    m(cv::Rect(20, 0, 20, 20)).setTo(cv::Scalar(20, 200, 90, 255));
    m(cv::Rect(0, 20, 20, 20)).setTo(cv::Scalar(40, 70, 210, 255));
    m(cv::Rect(20, 20, 20, 20)).setTo(cv::Scalar(90, 10, 160, 0));
    if (depth == CV_8U)
        return m;
    cv::Mat f;
    m.convertTo(f, CV_32F, 1.0 / 255.0);
    f(cv::Rect(0, 0, 20, 20)).setTo(cv::Scalar(2.0, 1.0, 0.5, 1.0));
    return f;
}

// How far the shown picture is from the expected one, over the colour
// channels, in 8-bit levels.
struct Difference
{
    int max = 0;
    double mean = 0;
};

Difference difference(const QImage& shown, const cv::Mat& expectedRgb8)
{
    Difference d;
    for (int y = 0; y < expectedRgb8.rows; ++y)
        for (int x = 0; x < expectedRgb8.cols; ++x) {
            const QRgb p = shown.pixel(x, y);
            const cv::Vec3b e = expectedRgb8.at<cv::Vec3b>(y, x);
            for (int v : {qRed(p) - e[0], qGreen(p) - e[1], qBlue(p) - e[2]}) {
                d.max = std::max(d.max, std::abs(v));
                d.mean += std::abs(v);
            }
        }
    d.mean /= 3.0 * double(expectedRgb8.total());
    return d;
}

// What Little CMS makes of 8-bit working-space pixels on that display, directly.
cv::Mat directTransform(const cv::Mat& rgb8, const QByteArray& display)
{
    cmsHPROFILE working =
        cmsOpenProfileFromMem(Workspace::m_workingICCData.constData(), cmsUInt32Number(Workspace::m_workingICCData.size()));
    cmsHPROFILE screen = cmsOpenProfileFromMem(display.constData(), cmsUInt32Number(display.size()));
    cmsHTRANSFORM t = cmsCreateTransform(working, TYPE_RGB_FLT, screen, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0);
    cv::Mat f;
    rgb8.convertTo(f, CV_32FC3, 1.0 / 255.0);
    for (int y = 0; y < f.rows; ++y)
        cmsDoTransform(t, f.ptr(y), f.ptr(y), cmsUInt32Number(f.cols));
    cmsDeleteTransform(t);
    cmsCloseProfile(working);
    cmsCloseProfile(screen);
    cv::Mat out;
    f.convertTo(out, CV_8UC3, 255.0);
    return out;
}

class ImageViewScene : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (s_window)
            return;
        qputenv("QSG_RENDER_LOOP", VL_RENDER_LOOP);
        ASSERT_TRUE(vltest::publishDisplayProfile(QByteArray()));
        s_dirs = new QTemporaryDir;
        Corvane::init(s_dirs->path() + "/user", s_dirs->path() + "/app", s_dirs->path() + "/tgrc/");
        s_engine = new QQmlEngine;
        QQmlComponent component(s_engine);
        component.setData(kScene, QUrl());
        s_window = qobject_cast<QQuickWindow*>(component.create());
        ASSERT_NE(s_window, nullptr) << component.errorString().toStdString();
        auto* server = s_window->findChild<TImpServer*>("server");
        ASSERT_NE(server, nullptr);
        vltest::waitUntil([&] { return server->isReady() || !server->startError().isEmpty(); });
        ASSERT_TRUE(server->isReady()) << server->startError().toStdString();
        s_probe = new ShareProbe;
    }

    // The processing thread ends on the application's aboutToQuit.
    static void TearDownTestSuite()
    {
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        QCoreApplication::exec();
        Corvane::shutDown();
        delete s_probe;
        s_probe = nullptr;
        delete s_window;
        s_window = nullptr;
        delete s_engine;
        s_engine = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(s_window, nullptr);
        view1 = s_window->findChild<QQuickItem*>("view1");
        view2 = s_window->findChild<QQuickItem*>("view2");
        ASSERT_NE(view1, nullptr);
        ASSERT_NE(view2, nullptr);
    }

    static uint uidOf(QQuickItem* view) { return view->property("uid").toUInt(); }

    // Every texture name handed to a view, as the processing thread sends it.
    struct TextureWatch
    {
        explicit TextureWatch(QQuickItem* view)
        {
            auto* receiver = view->findChild<TDrawTextureBase*>();
            connection = QObject::connect(receiver, &TDrawTextureBase::sendTexture, receiver,
                                          [this](uint id, QSize, float) { ids.append(id); }, Qt::DirectConnection);
        }
        ~TextureWatch() { QObject::disconnect(connection); }
        QList<uint> ids;
        QMetaObject::Connection connection;
    };

    // Uploads the pixels on the processing thread and hands them to the view;
    // returns once the view has taken them (not yet drawn).
    static void send(QQuickItem* view, const cv::Mat& rgba, float imageScale = 1.0f)
    {
        const uint uid = uidOf(view);
        onServer([&] {
            TSFbo image(rgba, rgba.depth() == CV_8U ? GL_RGBA8 : GL_RGBA16F);
            image.setScale(imageScale);
            TDrawTextureBase::drawToTGLImageView(image, uid, 1.0f);
        });
        QCoreApplication::processEvents();
    }

    static QImage grab(QQuickItem* view, int width, int height)
    {
        const QImage all = s_window->grabWindow().convertToFormat(QImage::Format_RGB32);
        return all.copy(int(view->x()), int(view->y()), width, height);
    }

    static QTemporaryDir* s_dirs;
    static QQmlEngine* s_engine;
    static QQuickWindow* s_window;
    static ShareProbe* s_probe;
    QQuickItem* view1 = nullptr;
    QQuickItem* view2 = nullptr;
};

QTemporaryDir* ImageViewScene::s_dirs = nullptr;
QQmlEngine* ImageViewScene::s_engine = nullptr;
QQuickWindow* ImageViewScene::s_window = nullptr;
ShareProbe* ImageViewScene::s_probe = nullptr;

// No display profile: the identity table. 8-bit and half-float textures show
// their pixels upright within the dither, the transparent quadrant shows the
// 10-pixel checker, and over-range colours are compressed.
TEST_F(ImageViewScene, ShowsTheTextureUprightOverTheChecker)
{
    for (int depth : {CV_8U, CV_32F}) {
        SCOPED_TRACE(depth == CV_8U ? "RGBA8" : "RGBA16F");
        const cv::Mat input = quadrants(depth);
        send(view1, input);
        EXPECT_EQ(view1->width(), 40);
        EXPECT_EQ(view1->height(), 40);
        const QImage shown = grab(view1, 40, 40);

        cv::Mat expected(40, 40, CV_8UC3, cv::Scalar(0, 0, 0));
        expected(cv::Rect(0, 0, 20, 20)).setTo(depth == CV_8U ? cv::Scalar(230, 50, 20) : cv::Scalar(255, 170, 128));
        expected(cv::Rect(20, 0, 20, 20)).setTo(cv::Scalar(20, 200, 90));
        expected(cv::Rect(0, 20, 20, 20)).setTo(cv::Scalar(40, 70, 210));
        EXPECT_LE(difference(shown.copy(0, 0, 40, 20), expected(cv::Rect(0, 0, 40, 20))).max, 3);
        EXPECT_LE(difference(shown.copy(0, 20, 20, 20), expected(cv::Rect(0, 20, 20, 20))).max, 3);

        // Squares count from the picture's first pixel; the first is 0.7.
        int worst = 0;
        for (int y = 20; y < 40; ++y)
            for (int x = 20; x < 40; ++x) {
                const int cell = x / 10 + y / 10;
                const int grey = cell % 2 == 0 ? 178 : 255;
                const QRgb p = shown.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(p) - grey), std::abs(qGreen(p) - grey),
                                  std::abs(qBlue(p) - grey)});
            }
        EXPECT_LE(worst, 1);
    }
}

// Pictures of every format reach the view as textures of one format, so the
// view's shader meets no new texture format while a frame is drawn; 16-bit
// colours keep their display level.
TEST_F(ImageViewScene, EveryFormatIsHandedOverInOne)
{
    auto* receiver = view1->findChild<TDrawTextureBase*>();
    QList<GLint> formats;
    // Direct: runs on the processing thread before the view can take it.
    const QMetaObject::Connection connection = QObject::connect(
        receiver, &TDrawTextureBase::sendTexture, receiver,
        [&formats](uint id, QSize, float) {
            auto* f = QOpenGLContext::currentContext()->extraFunctions();
            GLint format = 0;
            f->glBindTexture(GL_TEXTURE_2D, id);
            f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
            f->glBindTexture(GL_TEXTURE_2D, 0);
            formats.append(format);
        },
        Qt::DirectConnection);
    const cv::Mat colour16(20, 30, CV_16UC3, cv::Scalar(65535 * 20 / 255, 65535 * 200 / 255, 65535 * 90 / 255));
    const cv::Mat colour8(20, 30, CV_8UC4, cv::Scalar(20, 200, 90, 255));
    const cv::Mat grey16(20, 30, CV_16UC1, cv::Scalar(30000));
    const struct
    {
        const cv::Mat& pixels;
        GLenum format;
    } cases[] = {{colour16, GL_RGB16}, {colour16, GL_RGB16F}, {colour8, GL_RGBA8}, {grey16, GL_R16}};
    const uint uid = uidOf(view1);
    for (const auto& c : cases)
        onServer([&] { TDrawTextureBase::drawToTGLImageView(TSFbo(c.pixels, c.format), uid, 1.0f); });
    QObject::disconnect(connection);
    QCoreApplication::processEvents();
    ASSERT_EQ(formats.size(), int(std::size(cases)));
    for (int i = 0; i < formats.size(); ++i)
        EXPECT_EQ(formats[i], GLint(TDrawTextureBase::handOverFormat)) << "case " << i;

    onServer([&] { TDrawTextureBase::drawToTGLImageView(TSFbo(colour16, GL_RGB16), uid, 1.0f); });
    QCoreApplication::processEvents();
    const cv::Mat expected(20, 30, CV_8UC3, cv::Scalar(20, 200, 90));
    EXPECT_LE(difference(grab(view1, 30, 20), expected).max, 3);
}

// A texture is drawn once and deleted; the framebuffer keeps the picture.
TEST_F(ImageViewScene, EachTextureIsDrawnOnceAndThePictureStays)
{
    TextureWatch watch(view1);
    const QList<uint>& ids = watch.ids;
    const cv::Mat input = quadrants(CV_8U);
    send(view1, input);
    ASSERT_EQ(ids.size(), 1);
    const QImage first = grab(view1, 40, 40);
    EXPECT_FALSE(s_probe->isTexture(ids[0]));

    view2->setProperty("opacity", 0.99); // another frame of the window
    const QImage later = grab(view1, 40, 40);
    view2->setProperty("opacity", 1.0);
    EXPECT_EQ(first, later);
}

// Two textures before one synchronisation: only the second is drawn and
// neither name outlives the frame.
TEST_F(ImageViewScene, ASupersededTextureIsDeletedUndrawn)
{
    TextureWatch watch(view1);
    const QList<uint>& ids = watch.ids;
    cv::Mat red(24, 16, CV_8UC4, cv::Scalar(250, 10, 10, 255));
    cv::Mat green(24, 16, CV_8UC4, cv::Scalar(10, 250, 10, 255));
    const uint uid = uidOf(view1);
    onServer([&] {
        TDrawTextureBase::drawToTGLImageView(TSFbo(red, GL_RGBA8), uid, 1.0f);
        TDrawTextureBase::drawToTGLImageView(TSFbo(green, GL_RGBA8), uid, 1.0f);
    });
    QCoreApplication::processEvents();
    ASSERT_EQ(ids.size(), 2);
    const QImage shown = grab(view1, 16, 24);
    cv::Mat expected(24, 16, CV_8UC3, cv::Scalar(10, 250, 10));
    EXPECT_LE(difference(shown, expected).max, 3);
    EXPECT_FALSE(s_probe->isTexture(ids[0]));
    EXPECT_FALSE(s_probe->isTexture(ids[1]));
}

// A view makes its framebuffer on the render thread, while the GUI thread
// waits for the frame, once for each picture size: the first picture makes
// one, another of that size none, a new size one.
TEST_F(ImageViewScene, OneFramebufferForEachPictureSize)
{
    QQmlComponent component(s_engine);
    component.setData("import Marnix 1.0\nTGLImageView { y: 60 }", QUrl());
    std::unique_ptr<QQuickItem> view(qobject_cast<QQuickItem*>(component.create()));
    ASSERT_NE(view, nullptr) << component.errorString().toStdString();
    view->setParentItem(s_window->contentItem());
    const struct
    {
        int width, height, made;
    } steps[] = {{40, 40, 1}, {40, 40, 0}, {40, 40, 0}, {30, 20, 1}, {30, 20, 0}, {40, 40, 1}};
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.width) + " x " + std::to_string(step.height));
        vltest::MessageLog log;
        send(view.get(), cv::Mat(step.height, step.width, CV_8UC4, cv::Scalar(10, 250, 10, 255)));
        const QImage shown = grab(view.get(), step.width, step.height);
        EXPECT_EQ(log.count(QStringLiteral("image view framebuffer")), step.made);
        EXPECT_LE(difference(shown, cv::Mat(step.height, step.width, CV_8UC3, cv::Scalar(10, 250, 10))).max, 3);
    }
}

// clear(): the item shrinks to nothing, a texture still pending is deleted,
// and the window shows what lies behind.
TEST_F(ImageViewScene, ClearLeavesNothing)
{
    send(view1, quadrants(CV_8U));
    grab(view1, 40, 40);
    TextureWatch watch(view1);
    const QList<uint>& ids = watch.ids;
    send(view1, quadrants(CV_8U));
    ASSERT_EQ(ids.size(), 1);
    QMetaObject::invokeMethod(view1, "clear");
    EXPECT_EQ(view1->width(), 0);
    EXPECT_EQ(view1->height(), 0);
    const QImage shown = grab(view1, 40, 40);
    EXPECT_FALSE(s_probe->isTexture(ids[0]));
    EXPECT_EQ(shown.pixel(5, 5), kWindowColour);
    EXPECT_EQ(shown.pixel(35, 35), kWindowColour);
}

// imageScaleChanged follows Qt's fuzzy comparison: |a - b| * 1e5 <= min(|a|, |b|)
// counts as unchanged.
TEST_F(ImageViewScene, ImageScaleSignalsOnlyRealChanges)
{
    auto* receiver = view2->findChild<TDrawTextureBase*>();
    const struct
    {
        float scale;
        bool emits;
    } steps[] = {{1.0f, false}, {1.000001f, false}, {1.00002f, true}, {0.25f, true},
                 {0.250002f, false}, {0.250003f, true}, {0.250003f, false}, {1.0f, true}};
    QSignalSpy spy(view2, SIGNAL(imageScaleChanged(float)));
    for (const auto& step : steps) {
        SCOPED_TRACE(step.scale);
        const int before = spy.count();
        emit receiver->sendTexture(0, QSize(0, 0), step.scale);
        QCoreApplication::processEvents();
        EXPECT_EQ(spy.count() - before, step.emits ? 1 : 0);
        if (step.emits) {
            EXPECT_FLOAT_EQ(view2->property("imageScale").toFloat(), step.scale);
        }
    }
}

// With a display profile, the view matches Little CMS's direct transform
// within the table's interpolation and the dither; one rebuild serves both
// views; after a screen change the view is empty and its next texture uses
// the profile the colour manager holds then.
TEST_F(ImageViewScene, DisplayProfileThroughTheTable)
{
    const cv::Mat photo = vltest::loadPhoto("chelsea.png", 4);
    ASSERT_FALSE(photo.empty());
    const cv::Mat patch = photo(cv::Rect(120, 40, 64, 48)).clone();
    cv::Mat patchRgb;
    cv::cvtColor(patch, patchRgb, cv::COLOR_RGBA2RGB);

    const QByteArray first = vltest::makeRgbProfile(2.2, vltest::kRec2020Primaries);
    const QByteArray second = vltest::makeRgbProfile(1.6, vltest::kP3Primaries);
    // Trilinear interpolation between 32 nodes of a curved conversion errs most
    // in the darkest tones (about 5 levels here); the dither adds up to 2.7.
    const int tolerance = 10;
    const double meanTolerance = 2.0;

    vltest::MessageLog log;
    ASSERT_TRUE(vltest::publishDisplayProfile(first));
    ASSERT_TRUE(Workspace::m_colorManagementSystem.setDeviceColorProfile(s_window));
    QMetaObject::invokeMethod(view1, "setLutTextureDirty");
    send(view1, patch);
    send(view2, patch);
    const cv::Mat onFirst = directTransform(patchRgb, first);
    for (QQuickItem* view : {view1, view2}) {
        const QImage shown = grab(view, 64, 48);
        const Difference d = difference(shown, onFirst);
        EXPECT_LE(d.max, tolerance);
        EXPECT_LE(d.mean, meanTolerance);
    }
    EXPECT_EQ(log.count("display table rebuilt"), 1);

    QMetaObject::invokeMethod(view1, "screenChange", Q_ARG(QScreen*, s_window->screen()));
    EXPECT_EQ(view1->width(), 0);
    EXPECT_EQ(view1->height(), 0);
    ASSERT_TRUE(vltest::publishDisplayProfile(second));
    ASSERT_TRUE(Workspace::m_colorManagementSystem.setDeviceColorProfile(s_window));
    send(view1, patch);
    const cv::Mat onSecond = directTransform(patchRgb, second);
    ASSERT_GT(cv::norm(onFirst, onSecond, cv::NORM_INF), 20.0);
    const QImage shown = grab(view1, 64, 48);
    const Difference d = difference(shown, onSecond);
    EXPECT_LE(d.max, tolerance);
    EXPECT_LE(d.mean, meanTolerance);
    EXPECT_EQ(log.count("display table rebuilt"), 2);
    vltest::publishDisplayProfile(QByteArray());
}

} // namespace
