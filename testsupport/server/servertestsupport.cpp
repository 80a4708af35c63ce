#include "server/servertestsupport.h"
#include "core/eventwait.h"
#include "corvane/tsfbo.h"
#include <QtCore/QChildEvent>
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QMutexLocker>
#include <QtGui/QOffscreenSurface>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions_3_3_Core>
#include <memory>

QMutex ServerTestWorker::s_mutex;
QMap<uint, QThread*> ServerTestWorker::s_destroyedOn;
std::atomic<bool> ServerTestWorker::s_started{false};
std::atomic<bool> ServerTestWorker::s_cancel{false};
std::atomic<bool> ServerTestWorker::s_sawCancel{false};

ServerTestWorker::ServerTestWorker(const QString& className, uint uid, uint parentUid)
    : TEBaseWorker(className, uid, parentUid), createdOn(QThread::currentThread())
{
}

ServerTestWorker::~ServerTestWorker()
{
    // A worker can die on another thread than the one reading the map, hence the lock; a uid used
    // again replaces its older entry.
    QMutexLocker locker(&s_mutex);
    s_destroyedOn.insert(uid(), QThread::currentThread());
}

void ServerTestWorker::childEvent(QChildEvent* event)
{
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved)
        childEventsOn.append(QThread::currentThread());
    TEBaseWorker::childEvent(event);
}

void ServerTestWorker::sendPicture(uint viewUid, const cv::Mat& rgba, float imageScale)
{
    setStateData(QVariantMap{{"uid", uid()}, {"previewerUid", viewUid}});
    TSFbo image(rgba, GL_RGBA8);
    image.setScale(imageScale);
    drawToTGLImageView(image, "previewerUid");
    TDrawTextureBase::drawToTGLImageView(image, viewUid, 0.25f);
}

void ServerTestWorker::longRequest()
{
    // Nothing here resets the flags: with s_cancel still raised from an earlier run, the loop
    // below ends at once.
    s_started = true;
    QElapsedTimer timer;
    timer.start();
    while (!s_cancel.load() && timer.elapsed() < 60000)
        QThread::msleep(2);
    // Stays false when the 60-second limit ended the loop, which tells a timeout from a cancel.
    s_sawCancel = s_cancel.load();
}

void FakeEffect::cancelProc()
{
    ++cancels;
    ServerTestWorker::s_cancel = true;
}

namespace {
struct ReadContext
{
    // Declared first so that it is destroyed last: the context goes while its surface still
    // exists.
    QOffscreenSurface surface;
    QOpenGLContext context;
};
std::unique_ptr<ReadContext> s_read;
}

void ReadingReceiver::releaseContext()
{
    s_read.reset();
}

void ReadingReceiver::drawTexture(uint textureId, QSize textureSize, float scale)
{
    Received r{textureId, textureSize, scale, cv::Mat()};
    if (textureId != 0) {
        if (!s_read) {
            s_read.reset(new ReadContext);
            // Has to be set before create(). Sharing makes the sender's texture id valid in this
            // context, and globalShareContext() must not be null here.
            s_read->context.setShareContext(QOpenGLContext::globalShareContext());
            s_read->context.setFormat(QOpenGLContext::globalShareContext()->format());
            s_read->context.create();
            s_read->surface.setFormat(s_read->context.format());
            s_read->surface.create();
        }
        QOpenGLContext* previous = QOpenGLContext::currentContext();
        QSurface* previousSurface = previous ? previous->surface() : nullptr;
        if (s_read->context.makeCurrent(&s_read->surface)) {
            auto* f = s_read->context.versionFunctions<QOpenGLFunctions_3_3_Core>();
            f->initializeOpenGLFunctions();
            TDrawTextureBase::syncTexture(textureId);
            GLuint fbo = 0;
            f->glGenFramebuffers(1, &fbo);
            f->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textureId, 0);
            r.rgba.create(textureSize.height(), textureSize.width(), CV_8UC4);
            // create() gives a matrix without gaps between rows, so the pixels are read tightly
            // packed: a row of 16 takes 64 bytes.
            f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
            f->glReadPixels(0, 0, textureSize.width(), textureSize.height(), GL_RGBA, GL_UNSIGNED_BYTE, r.rgba.data);
            f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
            f->glDeleteFramebuffers(1, &fbo);
            GLuint t = textureId;
            // GL may hand out this id again from here on, so r.textureId is only a record.
            f->glDeleteTextures(1, &t);
            s_read->context.doneCurrent();
        }
        if (previous && previousSurface)
            previous->makeCurrent(previousSurface);
    }
    received.append(r);
}

bool waitUntil(const std::function<bool()>& done, int ms)
{
    // Without the qualifier this would call itself.
    return vltest::waitUntil(done, ms);
}
