// The image view's frames for a 6000 x 4000 picture at fit zoom (0.2) in a
// 1280 x 800 window, beside a plain QSGSimpleTextureNode item drawing the same
// texture at the same scale, in the same run. Times are the render thread's,
// from the start of synchronisation to the end of rendering with glFinish:
//   ours_ms, peer_ms: mean time of one frame; ratio: ours over the peer's.
// New-texture frames draw a fresh texture (the view through its display table
// into its own framebuffer at full size, then the scaled framebuffer; the peer
// straight to the window); steady frames redraw the window without one.
#include "bench/benchreport.h"
#include "corvane/corvane.h"
#include "corvane/tdrawtexturebase.h"
#include "corvane/timpserver.h"
#include "corvane/timpserverthread.h"
#include "corvane/tsfbo.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQml/qqml.h>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtQuick/QSGSimpleTextureNode>
#include <atomic>
#include <benchmark/benchmark.h>
#include <functional>
#include <opencv2/core.hpp>
#include <string>

namespace {

// The peer: shows the last texture handed to it through a plain texture node.
class PeerTextureItem : public QQuickItem
{
    Q_OBJECT
public:
    // Without ItemHasContents the scene graph does not call updatePaintNode, and the item would
    // draw nothing.
    PeerTextureItem() { setFlag(ItemHasContents, true); }
    // Just records the id and asks for a repaint. The wrapping waits for updatePaintNode, because
    // Qt runs that during synchronisation with the GUI thread held, so these two members need no
    // lock.
    void setTexture(uint id, QSize size)
    {
        m_pending = id;
        m_size = size;
        update();
    }

protected:
    // An id of 0 means nothing new has arrived. Before the first texture the item has no node;
    // afterwards a frame with no new id keeps the node and the texture it already holds, which is
    // what a steady frame measures.
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override
    {
        auto* node = static_cast<QSGSimpleTextureNode*>(old);
        if (!node && m_pending == 0)
            return nullptr;
        if (!node) {
            node = new QSGSimpleTextureNode;
            // The node deletes its old QSGTexture when another is set. Together with
            // TextureOwnsGLTexture below, that frees the previous GL texture too, so repeated 6000
            // x 4000 textures do not pile up.
            node->setOwnsTexture(true);
        }
        if (m_pending != 0) {
            TDrawTextureBase::syncTexture(m_pending);
            const quint64 id = m_pending;
            node->setTexture(window()->createTextureFromNativeObject(QQuickWindow::NativeObjectTexture, &id, 0, m_size,
                                                                     QQuickWindow::TextureOwnsGLTexture));
            // Clearing the id keeps the next paint from wrapping the same GL texture a second
            // time, which would give it two owners.
            m_pending = 0;
        }
        node->setFiltering(QSGTexture::Linear);
        node->setRect(boundingRect());
        return node;
    }

private:
    uint m_pending = 0;
    QSize m_size;
};

class PeerReceiver : public TDrawTextureBase
{
    Q_OBJECT
public:
    PeerTextureItem* item = nullptr;

protected slots:
    void drawTexture(uint textureId, QSize textureSize, float) override { item->setTexture(textureId, textureSize); }
};

// At scale 0.2 the 6000 x 4000 peer covers 1200 x 800 of the window. The peer starts hidden, and
// showView later swaps the two items so that one is shown at a time.
const char* kScene = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import TBase 1.0
import Marnix 1.0
import BenchPeer 1.0
Window {
    width: 1280; height: 800; visible: true
    TImpServer { objectName: "server"; width: 4; height: 4 }
    TGLImageView { objectName: "view"; transformOrigin: Item.TopLeft; scale: 0.2 }
    PeerTextureItem { objectName: "peer"; width: 6000; height: 4000; transformOrigin: Item.TopLeft; scale: 0.2; visible: false }
}
)";

struct Scene
{
    // Members are destroyed in reverse order, so the temporary folders declared first outlive the
    // engine and the picture.
    QTemporaryDir dirs;
    QQmlEngine engine;
    QQuickWindow* window = nullptr;
    QQuickItem* view = nullptr;
    PeerTextureItem* peer = nullptr;
    PeerReceiver receiver;
    std::unique_ptr<TSFbo> picture;
    std::atomic<qint64> frameNs{0};
    std::atomic<int> frames{0};
    QElapsedTimer clock;
    QString error;

    // Built on first use and shared by both benchmarks, so the server start and the random picture
    // are paid for once, outside the timed frames.
    static Scene& get()
    {
        static Scene s;
        return s;
    }

    Scene()
    {
        // The type has to be registered before the component is created, or the scene's BenchPeer
        // import cannot be resolved.
        qmlRegisterType<PeerTextureItem>("BenchPeer", 1, 0, "PeerTextureItem");
        Corvane::init(dirs.path() + "/user", dirs.path() + "/app", dirs.path() + "/tgrc/");
        QQmlComponent component(&engine);
        component.setData(kScene, QUrl());
        window = qobject_cast<QQuickWindow*>(component.create());
        if (!window) {
            error = component.errorString();
            return;
        }
        view = window->findChild<QQuickItem*>("view");
        peer = window->findChild<PeerTextureItem*>("peer");
        receiver.item = peer;
        auto* server = window->findChild<TImpServer*>("server");
        waitUntil([&] { return server->isReady() || !server->startError().isEmpty(); });
        if (!server->isReady()) {
            error = "processing server: " + server->startError();
            return;
        }
        clock.start();
        // A direct connection runs the lambda on the thread that emits the signal, at that moment.
        // A queued one would read the clock late, and the glFinish below would lack the render
        // context.
        QObject::connect(window, &QQuickWindow::beforeSynchronizing, window,
                         [this] { frameNs = clock.nsecsElapsed(); }, Qt::DirectConnection);
        QObject::connect(window, &QQuickWindow::afterRendering, window, [this] {
            QOpenGLContext::currentContext()->functions()->glFinish();
            // frameNs holds the start time until here and the duration from here on. The frame
            // counter goes up last, so whoever sees the new count also reads a finished duration.
            frameNs = clock.nsecsElapsed() - frameNs;
            ++frames;
        }, Qt::DirectConnection);
        onServer([this] {
            cv::Mat m(4000, 6000, CV_8UC4);
            // The upper bound of randu is exclusive, so 256 gives bytes from 0 to 255.
            cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
            picture = std::make_unique<TSFbo>(m, GL_RGBA8, true);
        });
    }

    // Keeps the GUI thread's events running while it waits. It also returns after 60 seconds with
    // the condition still false, which is why the constructor tests isReady again afterwards.
    static void waitUntil(const std::function<bool()>& done)
    {
        QDeadlineTimer deadline(60000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // Blocks until fn has run on the server's thread, so lambdas may capture the caller's locals
    // by reference. Calling it from that thread itself would deadlock.
    static void onServer(const std::function<void()>& fn)
    {
        QMetaObject::invokeMethod(TImpServer::impThread(), fn, Qt::BlockingQueuedConnection);
    }

    // A fresh copy of the picture for the receiver, complete before it arrives.
    void handOver(uint uid)
    {
        onServer([&] {
            TDrawTextureBase::drawToTGLImageView(*picture, uid, 1.0f);
            QOpenGLContext::currentContext()->functions()->glFinish();
        });
    }

    // One frame of the window; its render-thread time in seconds.
    double frame()
    {
        // The count is taken before the update is requested, so a frame that finishes quickly is
        // still noticed.
        const int before = frames;
        window->update();
        waitUntil([&] { return frames > before; });
        return double(frameNs) * 1e-9;
    }

    void showView(bool ours)
    {
        view->setVisible(ours);
        peer->setVisible(!ours);
        // Two untimed frames absorb the change of visibility before the caller times one.
        frame();
        frame();
    }
};

void compare(benchmark::State& state, bool newTexture)
{
    Scene& s = Scene::get();
    if (!s.error.isEmpty()) {
        state.SkipWithError(s.error.toStdString().c_str());
        return;
    }
    const uint viewUid = s.view->property("uid").toUInt();
    // Steady frames need a texture already in both items. A view still without width is taken as
    // not yet given one, so each item gets a texture and draws it once before timing starts.
    if (!newTexture && s.view->width() < 1) {
        s.showView(true);
        s.handOver(viewUid);
        s.frame();
        s.showView(false);
        s.handOver(s.receiver.uid());
        s.frame();
    }
    double ours = 0, peer = 0;
    for (auto _ : state) {
        s.showView(true);
        if (newTexture)
            s.handOver(viewUid);
        // Kept in a local because the frames drawn by showView below overwrite frameNs.
        const double t = s.frame();
        s.showView(false);
        if (newTexture)
            s.handOver(s.receiver.uid());
        peer += s.frame();
        ours += t;
        // The time column carries the view's frame alone; the peer's sum reaches the report
        // through reportPair.
        state.SetIterationTime(t);
    }
    vlbench::reportPair(state,
                        std::string(newTexture ? "TGLImageView new-texture frame" : "TGLImageView steady frame") +
                            ", 6000x4000 RGBA8 at 0.2 in 1280x800",
                        "QSGSimpleTextureNode item, same texture and scale", ours, peer);
}

void BM_NewTextureFrame(benchmark::State& state)
{
    compare(state, true);
}

void BM_SteadyFrame(benchmark::State& state)
{
    compare(state, false);
}

} // namespace

// Manual time is needed because an iteration also contains the handovers, the visibility switches
// and the peer's frame.
BENCHMARK(BM_NewTextureFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SteadyFrame)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

#include "bench_imageview.moc"
