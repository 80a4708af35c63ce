/*
 * Runs an effect's image requests on the processing thread. processProcReq stores a request's
 * state, clears what the last one left and calls procImp or procLayers. procImp fills
 * m_preprocedInput first, because the scales, the scaled inputs and the cache key derive from it;
 * then it fetches or computes the result, passes it through the layer tree and draws or stores it.
 * Steps that can fail report through isProcFinished, and m_answered keeps a failure answer from
 * being followed by the closing success answer. Cached images are matched by uids hashed from what
 * produced them.
 */
#include "teffectworker.h"
#include "effectkeys.h"
#include "cacheram.h"
#include "effectrequestkeys.h"
#include "estexture.h"
#include "glcache.h"
#include "glimfilters/glblendmode.h"
#include "tdrawtexturebase.h"
#include "teffect.h"
#include "timpserver.h"
#include "timpserverthread.h"
#include "ttreenodeworker.h"
#include "ttreenodekeys.h"
#include "tefactory.h"
#include "tworkerprogress.h"
#include <QtCore/QSignalBlocker>
#include <QtCore/QDebug>
#include <QtCore/QMutexLocker>
#include <QtCore/QThread>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <algorithm>
#include <cmath>
#include <exception>

const QString& TEffectWorker::PROC_PREVIEW = TEffect::PROC_PREVIEW;
const QString& TEffectWorker::PROC_OUTPUT = TEffect::PROC_OUTPUT;
const QString& TEffectWorker::PROC_LAYERS = TEffect::PROC_LAYERS;
const QString& TEffectWorker::PROC_PRESET = TEffect::PROC_PRESET;
const QString& TEffectWorker::PROC_NO_PROC_PREVIEW = TEffect::PROC_NO_PROC_PREVIEW;
QMap<QString, int> TEffectWorker::s_imageProcCount;
const QString TEffectWorker::DO_PROC_OUT_KEY = QStringLiteral("TEffectWorker::doProcOut");

namespace {
// Lets the views' rendering on the shared GPU catch up before a hand-over.
void finishAndYield()
{
    if (QOpenGLContext* context = QOpenGLContext::currentContext())
        context->functions()->glFinish();
    QThread::yieldCurrentThread();
}
}

TEffectWorker::TEffectWorker(const QString& className, uint uid, uint parentUid)
    : TEBaseWorker(className, uid, parentUid)
{
    m_progress = new TWorkerProgress(this);
    m_progress->reset();
    GLCache::clearAll();
    TSFbo::resetMaxKBbytes();
    {
        // The effect cannot go while it is looked up and connected: its
        // destructor leaves the registry under the same lock first.
        QMutexLocker locker(&TEBase::registryMutex());
        if (auto* effect = qobject_cast<TEffect*>(TEBase::ptrLocked(uid))) {
            // Direct connections run the cancel slots at once in the emitting thread. Queued ones
            // would wait for this worker's event loop, which is busy until the running request
            // ends.
            connect(effect, &TEffect::reqCancel, this, &TEffectWorker::processCancelReq, Qt::DirectConnection);
            connect(effect, &TEffect::reqCancelDisable, this, &TEffectWorker::processCancelReqDisable,
                    Qt::DirectConnection);
            // Queued, so a request starts from the worker's event loop, after the one in progress.
            connect(effect, &TEffect::reqProc, this, &TEffectWorker::processProcReq, Qt::QueuedConnection);
            connect(this, &TEffectWorker::blockingProcProgress, effect, &TEffect::blockingBusy);
            connect(this, &TEffectWorker::procFinished, effect, &TEffect::procFinished, Qt::QueuedConnection);
            connect(m_progress, &TWorkerProgress::progressChanged, effect, &TEffect::setProgress,
                    Qt::QueuedConnection);
            connect(this, &TEffectWorker::error, effect, &TEffect::error, Qt::QueuedConnection);
            connect(this, &TEffectWorker::outThumbChanged, effect, &TEffect::setPreviewThumb, Qt::QueuedConnection);
            connect(this, &TEffectWorker::lowRAM, effect, &TEffect::lowRAMDetected, Qt::QueuedConnection);
        }
    }
    m_updateData.insert(EffectRequest::output, QVariant::fromValue(TSMat()));
}

TEffectWorker::~TEffectWorker()
{
    delete m_treeWorker.data();
    GLCache::clearAll();
    TSFbo::resetMaxKBbytes();
    ESTexture::clearCache();
}

// ------------------------------------------------------------ request handling

void TEffectWorker::processProcReq(QString reqTag, QVariantMap stateData)
{
    // The single permit is returned at the end of this method, so a nested call on the same thread
    // would wait forever.
    m_procSemaphore.acquire();
    m_answered = false;
    if (TImpServerThread* thread = TImpServer::impThread())
        thread->updateGLInfo();
    TSFbo::resetMaxKBbytes();
    // Must precede procMode(), which reads the mode out of this state.
    setStateData(stateData);
    const bool reportProgress = procMode() != PROC_NO_PROC_PREVIEW;
    if (reportProgress)
        m_progress->set(0.01f);
    // A cancel raised before this point is dropped. Both flags are cleared, since cancel() stays
    // true once m_cancelSeen is set.
    m_cancel.store(false);
    m_cancelSeen = false;
    m_errorMessage.clear();
    m_reqTag = reqTag;
    // m_updateData outlives the request and travels with its answer, so an old image or error text
    // would otherwise be sent again.
    if (!m_updateData.value(EffectRequest::output).value<TSMat>().isEmpty())
        m_updateData.insert(EffectRequest::output, QVariant::fromValue(TSMat()));
    if (m_updateData.value(EffectRequest::errorMessage).toString() != QString(""))
        m_updateData.insert(EffectRequest::errorMessage, QString(""));

    // Null means nothing was thrown; an exception with an empty text still gives a non-null string
    // and counts as a failure.
    QString thrown;
    try {
        if (procMode() == PROC_LAYERS)
            procLayers();
        else
            procImp();
    } catch (const std::exception& e) {
        thrown = QString::fromLocal8Bit(e.what());
    } catch (...) {
        thrown = QStringLiteral("unknown exception");
    }
    if (!thrown.isNull()) {
        qWarning() << "ERROR!!! TEffectWorker::processProcReq - the pipeline threw:" << thrown;
        // If the pipeline has already answered, the exception is only logged, as a second
        // procFinished would break the one-answer rule.
        if (!m_answered) {
            const QString message = QStringLiteral("ERROR!!! processing failed: ") + thrown;
            m_errorMessage = message;
            m_updateData.insert(EffectRequest::errorMessage, message);
            answerFailure();
        }
    }

    clearParamsChanges();
    if (TImpServerThread* thread = TImpServer::impThread())
        thread->debugGlLog(QStringLiteral("Done TEffectWorker::processProcReq - ") + reqTag);
    // Nothing reported a failure, so the request counts as successful, even when it produced no
    // image.
    if (!m_answered) {
        m_answered = true;
        emit procFinished(reqTag, procMode(), true, allUpdateData());
        if (reportProgress)
            m_progress->done(true);
    }
    m_procSemaphore.release();
    finishAndYield();
}

// Tests in a fixed order: already answered, then cancelled, then a non-empty message. A cancel
// wins over the message, which is then not put into the update data, so the receiver sees a
// failure without this text. A caller that gets true must return without delivering.
bool TEffectWorker::isProcFinished(const QString& message)
{
    if (m_answered)
        return true;
    m_errorMessage = message;
    if (cancel()) {
        answerFailure();
        return true;
    }
    if (message.isEmpty())
        return false;
    if (m_updateData.value(EffectRequest::errorMessage).toString() != message)
        m_updateData.insert(EffectRequest::errorMessage, message);
    answerFailure();
    return true;
}

void TEffectWorker::answerFailure()
{
    // Keeps processProcReq from sending its success answer afterwards.
    m_answered = true;
    emit procFinished(m_reqTag, procMode(), false, allUpdateData());
    if (procMode() != PROC_NO_PROC_PREVIEW)
        m_progress->done(true);
}

// Records the text without answering: unlike isProcFinished, it leaves the request free to end as
// a success that carries an error message.
void TEffectWorker::doneProcImpError(const QString& message)
{
    if (m_updateData.value(EffectRequest::errorMessage).toString() != message)
        m_updateData.insert(EffectRequest::errorMessage, message);
    qDebug() << "doneProcImpError: " << message;
}

void TEffectWorker::errorMessage(QString errMessage, int errType, QString fromClassName)
{
    if (fromClassName.isEmpty())
        fromClassName = m_className;
    emit error(errMessage, errType, fromClassName);
}

void TEffectWorker::procImp()
{
    // The tree travels in the request but never stays in the worker's state.
    QVariantMap state = m_stateData;
    const QVariantMap rootState = state.take(EffectRequest::rootNode).toMap();
    setStateData(state);
    // A request that shows nothing reports no progress either.
    const bool quiet = procMode() == PROC_NO_PROC_PREVIEW;
    const QSignalBlocker blocker(quiet ? m_progress : nullptr);

    m_progress->beginSession(0.1f);
    // Has to come before anything that asks for a scale: procScale, resultKey and inputFbo read
    // the image's size or uid through m_preprocedInput and would otherwise use the previous
    // request's.
    m_preprocedInput = preProcTSMat();
    m_progress->endSession();
    const bool forceProc = m_stateData.value(EffectRequest::bForceProc).toBool();
    if (procMode() == PROC_PREVIEW)
        drawInputPreview();

    const uint key = resultKey();
    // Key 0 would match whatever the slot holds.
    TSFbo result = key != 0 ? GLCache::get(DO_PROC_OUT_KEY, key) : TSFbo();
    logWorker("========<<<<----Worker START:  ", result, key, false);
    if (forceProc || result.width() < 1 || result.height() < 1) {
        qDebug() << "====>>>>---- start doProc()- KB(TSFbo,max, ESTexture, GLCache, Buffer):" << TSFbo::totalKBytesUsed()
                 << TSFbo::maxKBytesUsed() << ESTexture::totalKBytesUsed() << GLCache::fboCacheKB() << GLCache::bufferKB();
        result = TSFbo();
        const QString message = doProc(result);
        finishAndYield();
        qDebug() << "====<<<<---- done  doProc()-------------------------------------------:" << TSFbo::totalKBytesUsed()
                 << TSFbo::maxKBytesUsed() << ESTexture::totalKBytesUsed() << GLCache::fboCacheKB() << GLCache::bufferKB();
        // Checked before the result is cached, so a failed or cancelled doProc stores nothing for
        // a later request to pick up.
        if (isProcFinished(message))
            return;
        if (key != 0 && result.width() >= 1 && result.height() >= 1) {
            // The lookup above asks for this key, so the uid must be set before storing.
            result.setUid(key);
            GLCache::set(DO_PROC_OUT_KEY, result);
        }
    }
    const bool hasResult = result.width() >= 1 && result.height() >= 1;
    // Runs on a cached result too, because the cache slot is filled before this step.
    if (hasResult && enableProcTree()) {
        m_progress->beginSession(0.85f);
        const QString message = procTree(rootState, inputFbo(procScale()), result);
        m_progress->endSession();
        if (isProcFinished(message))
            return;
        finishAndYield();
    }
    if (hasResult) {
        const QString mode = procMode();
        if (mode == PROC_PREVIEW) {
            drawPreview(result);
            // An unchanged uid means this thumbnail was already sent, which saves another
            // read-back from the GPU.
            if (result.uid() != m_thumbUid)
                sendThumbnail(result);
        } else if (mode == PROC_OUTPUT) {
            deliverOutput(result);
            if (m_answered)
                return;
        } else if (mode == PROC_PRESET) {
            setOutput(result.dataToTSMat(CV_8UC3, true));
        }
    }
    logWorker("========<<<<----Worker DONE:  ", result, key, true);
    // The blocker is still in scope, so this reset is silent as well.
    if (quiet)
        m_progress->reset();
}

// Hashes, from the inside out, the processing scale, the mode, the input's uid and the effect's
// own parameters. A change in one of them leads to a new key and so to a new doProc run;
// parameters listed by baseParamKeys are left out and do not.
uint TEffectWorker::resultKey()
{
    const uint u = input(1.0f).uid();
    return TUid::hash(impParamKeys(), params(),
                      TUid::hash(u, TUid::hash(procMode(), TUid::hash(procScale(), 0u))));
}

void TEffectWorker::logWorker(const char* tag, const TSFbo& cached, uint key, bool withCounts)
{
    QMutexLocker locker(&GLCache::s_mutex);
    // QDebug writes its text when destroyed, so the counts added below end up on the same line.
    auto line = qDebug();
    line << tag << m_className << procMode() << procScale() << cached.size() << input(1.0f).size() << key
         << cached.uid() << "total,max,count,estxr" << TSFbo::totalKBytesUsed() << TSFbo::maxKBytesUsed()
         << TSFbo::count() << ESTexture::totalKBytesUsed() << " TEWorkers:" << TEBaseWorker::count() << "cache: "
         << GLCache::fboCacheKB() << GLCache::bufferKB();
    if (withCounts)
        line << GLCache::bufferCount() << GLCache::fboCacheCount();
}

// Shrinks the result until its mean side is 320 pixels, and never enlarges it. For 4000 x 2000 the
// mean is 3000, s is about 0.107 and the thumbnail is 427 x 213; a 300 x 200 result keeps its size
// with s set to 1.
void TEffectWorker::sendThumbnail(const TSFbo& result)
{
    const int w = result.width();
    const int h = result.height();
    float s = 320.0f / (float(w + h) * 0.5f);
    QSize size(w, h);
    if (s < 1.0f)
        size = QSize(int(std::lround(w * s)), int(std::lround(h * s)));
    else
        s = 1.0f;
    TSFbo small(size, GL_RGBA8);
    TSFbo::blitFramebuffer(&small, &result, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    TSMat thumb = small.dataToTSMat(result.channels() == 4 ? CV_8UC4 : CV_8UC3, true);
    thumb.setUid(result.uid());
    thumb.setScale(result.scale() * s);
    m_thumbUid = result.uid();
    emit outThumbChanged(thumb);
}

void TEffectWorker::deliverOutput(const TSFbo& result)
{
    const float scale = procScale();
    TSMat full;
    // Below 1 the result is a reduced image that fullOutProc has to enlarge; otherwise its pixels
    // are read back directly at 16 bits per channel.
    if (scale < 0.9999f) {
        const float s = result.scale();
        if (!(s > 0.0f && s < 1.0f)) {
            isProcFinished(QStringLiteral("ERROR!!! full-size output: the result's scale %1 is not below 1").arg(s));
            return;
        }
        full = fullOutProc(result);
        if (full.isEmpty()) {
            isProcFinished(QStringLiteral("ERROR!!! full-size output could not be made"));
            return;
        }
    } else {
        full = result.dataToTSMat(result.channels() == 4 ? CV_16UC4 : CV_16UC3, true);
    }
    const TSMat source = input(1.0f);
    TSMat image(postOutputMatProc(full.mat()));
    image.setProperties(source.properties());
    image.setName(source.name());
    // Counts by image name: the first output of a name gets procCount 1, the next 2, and images
    // sharing a name share the count.
    const int n = s_imageProcCount.value(source.name(), 0) + 1;
    s_imageProcCount.insert(source.name(), n);
    image.setProperty(QStringLiteral("procCount"), n);
    doneProcImpSuccess(image);
}

// Keeps one root tree worker as long as the node's uid and class stay the same. Otherwise the old
// one is deleted, and a worker registered under the uid is preferred to creating a new one. An
// empty return means no error, also when there is no usable worker or the root is disabled; out is
// then left untouched.
QString TEffectWorker::procTree(const QVariantMap& rootState, const TSFbo& in, TSFbo& out)
{
    const QString className = TEBase::className(rootState);
    const uint uid = rootState.value(EffectRequest::uid).toUInt();
    if (!m_treeWorker || m_treeWorker->uid() != uid || m_treeWorker->className() != className) {
        delete m_treeWorker.data();
        m_treeWorker = qobject_cast<TTreeNodeWorker*>(TEBaseWorker::ptr(uid));
        if (!m_treeWorker && !className.isEmpty())
            m_treeWorker = qobject_cast<TTreeNodeWorker*>(TEFactory::getCreateWorker(className, uid, 0));
    }
    if (!m_treeWorker || !rootState.value(EffectRequest::params).toMap().value(TreeKey::enabled).toBool())
        return QString();
    m_treeWorker->setRootData(this);
    m_progress->setTotalWeight(m_treeWorker->computeTotalWeight(rootState));
    return m_treeWorker->procTree(rootState, in, out);
}

// ------------------------------------------------------------------ state reads

QString TEffectWorker::procMode() const
{
    return m_stateData.value(EffectRequest::procMode).toString();
}

TSMat TEffectWorker::fullInput() const
{
    return m_stateData.value(EffectRequest::input).value<TSMat>();
}

TSMat TEffectWorker::output() const
{
    return m_updateData.value(EffectRequest::output).value<TSMat>();
}

// An image with the stored uid and size counts as the same one and is ignored, so changed pixels
// or properties need a new uid to get through.
void TEffectWorker::setOutput(const TSMat& image)
{
    const TSMat stored = output();
    if (stored.uid() == image.uid() && stored.width() == image.width() && stored.height() == image.height())
        return;
    m_updateData.insert(EffectRequest::output, QVariant::fromValue(image));
}

// Once non-empty, the list is kept as it is, so parameter keys that turn up later are not part of
// the result key.
QStringList TEffectWorker::impParamKeys()
{
    if (m_paramKeys.isEmpty())
        m_paramKeys = remove(params().keys(), baseParamKeys());
    return m_paramKeys;
}

QStringList TEffectWorker::remove(const QStringList& list, const QStringList& keys)
{
    QStringList result = list;
    for (const QString& key : keys)
        result.removeOne(key);
    return result;
}

// ---------------------------------------------------------------------- scales

float TEffectWorker::procScale()
{
    // A mode not listed here keeps the last scale, or 1 if none was computed.
    const QString mode = procMode();
    if (mode == PROC_PREVIEW || mode == PROC_LAYERS)
        m_procScale = previewProcScale(m_stateData.value(EffectRequest::previewZoom).toFloat());
    else if (mode == PROC_OUTPUT)
        m_procScale = scaleMaxGL();
    else if (mode == PROC_PRESET)
        m_procScale = scalePreset();
    return m_procScale;
}

QSize TEffectWorker::fullSize()
{
    const TSMat full = input(1.0f);
    // Negative sides mark an empty input, which the scale methods catch with their <= 0 tests.
    return full.isEmpty() ? QSize(-1, -1) : QSize(full.mat().cols, full.mat().rows);
}

// Takes the larger ratio, so the shorter side comes to 280 pixels: 5600 x 2800 gives max(0.05,
// 0.1) = 0.1, that is 560 x 280. Small images stay at 1, and the scale never falls below 0.01.
float TEffectWorker::scalePreset()
{
    const QSize size = fullSize();
    if (size.width() <= 0 || size.height() <= 0) {
        qWarning() << "ERROR!!! fullSize is empty";
        return 0.1f;
    }
    const float s = std::max(280.0f / float(size.width()), 280.0f / float(size.height()));
    return std::min(1.0f, std::max(0.01f, s));
}

float TEffectWorker::scaleMaxGL()
{
    const QSize size = fullSize();
    if (size.width() <= 0 || size.height() <= 0)
        return 0.1f;
    const double w = size.width();
    const double h = size.height();
    const double longer = std::max(w, h);
    TImpServerThread* thread = TImpServer::impThread();
    const double t = thread ? thread->glMaxTextureDimension() : 0.0;
    const double g = glMaxTextureSize();
    // Without a probe nothing is known to limit the size.
    if (t <= 0.0 || g <= 0.0)
        return 1.0f;
    // t limits the longer side and g * g the area. With t = 16000 and g = 8000, 10000 x 10000
    // gives min(1, 1.6, 0.8) = 0.8, while 8200 x 8200 gives about 0.976 and stays at full size
    // under the rule below.
    const double s = std::min({1.0, t / longer, std::sqrt(g * g / (w * h))});
    // Losing so little is not worth a reduction, unless the texture limit
    // itself forbids full size.
    if ((s > 0.95 || longer * s + 128.0 > longer) && longer <= t)
        return 1.0f;
    return float(s);
}

// A third of the largest scale, raised if needed to give the longer side 1200 pixels, and replaced
// by the maximum once above three quarters of it, so it never exceeds scaleMaxGL(). With a maximum
// of 1, a longer side of 6000 gives 0.333, 3000 gives 0.4, and 1500 reaches 0.8 and becomes 1.
float TEffectWorker::scaleBase()
{
    const QSize size = fullSize();
    if (size.width() <= 0 || size.height() <= 0)
        return 1.0f;
    const float longer = float(std::max(size.width(), size.height()));
    const float m = scaleMaxGL();
    float s = m / 3.0f;
    if (longer * s < 1200.0f)
        s = 1200.0f / longer;
    if (s > 0.75f * m)
        s = m;
    return s;
}

// Picks among at most three scales, b, b * r and m = b * r * r, so small zoom changes mostly keep
// the cached images valid. With three steps the limits lie halfway between neighbours in ratio:
// for b = 1/3 and m = 1, r is 1.732, zooms below 0.439 use 0.333, those above 0.760 use 1 and the
// rest 0.577. When r is under 1.24 the middle step is dropped.
float TEffectWorker::previewProcScale(float zoom)
{
    const float b = scaleBase();
    const float m = scaleMaxGL();
    const float r = std::sqrt(m / b);
    if (r < 1.24f)
        return zoom > b * std::sqrt(r) ? m : b;
    if (zoom > b * r * std::sqrt(r))
        return m;
    if (zoom < b * std::sqrt(r))
        return b;
    return b * r;
}

// ---------------------------------------------------------------------- inputs

TSMat TEffectWorker::preProcTSMat()
{
    return fullInput();
}

// The name picks a cache slot by scale, and the uid check makes sure the slot holds this input, as
// another image may have filled it. Even at scale 1 the returned uid is a hash, not
// m_preprocedInput's own.
TSMat TEffectWorker::input(float scale)
{
    if (m_preprocedInput.isEmpty())
        return TSMat();
    const uint u = TUid::hash(scale, m_preprocedInput.uid());
    const QString name = QStringLiteral("TEffectWorker::input_%1").arg(double(scale), 0, 'g', -1);
    const TSMat cached = CacheRAM::getTSMat(name);
    if (!cached.isEmpty() && cached.uid() == u)
        return cached;
    TSMat scaled = m_preprocedInput.resize(scale, 0, 0);
    scaled.setScale(scale);
    scaled.setUid(u);
    CacheRAM::set(name, scaled);
    return scaled;
}

TSFbo TEffectWorker::inputFbo(float scale)
{
    const TSMat full = input(1.0f);
    if (full.isEmpty())
        return TSFbo();
    // The base scale has its own slot, so working at another scale does not push the base texture
    // out.
    const QString name = std::abs(scale - scaleBase()) < 0.001f ? QStringLiteral("TEffectWorker::inputBaseFbo")
                                                                 : QStringLiteral("TEffectWorker::inputScaleFbo");
    const uint u = TUid::hash(scale, full.uid());
    const TSFbo cached = GLCache::get(name, u);
    if (cached.fbo() && cached.width() > 0 && cached.height() > 0)
        return cached;
    const TSMat scaled = input(scale);
    TSFbo image(scaled, scaled.channels() == 4 ? GL_RGBA16 : GL_RGB16);
    const float tolerance = std::min(std::abs(image.scale()), std::abs(scale)) / 100000.0f;
    if (std::abs(image.scale() - scale) > tolerance)
        image.setScale(scale);
    image.setUid(u);
    GLCache::set(name, image);
    return image;
}

// ------------------------------------------------------------------- drawing

bool TEffectWorker::isEffectRegistered() const
{
    // The lock covers the lookup only: the effect may go right after it, so a true answer does not
    // make it valid to use the effect itself.
    QMutexLocker locker(&TEBase::registryMutex());
    return qobject_cast<TEffect*>(TEBase::ptrLocked(m_uid)) != nullptr;
}

void TEffectWorker::handToView(const TSFbo& image, uint viewUid)
{
    // Completes this context's drawing into the image before the view receives it.
    finishAndYield();
    TDrawTextureBase::drawToTGLImageView(image, viewUid, 1.0f);
}

void TEffectWorker::drawPreview(const TSFbo& image)
{
    if (!isEffectRegistered())
        return;
    const uint view = m_stateData.value(EffectRequest::previewerUid).toUInt();
    if (view == 0)
        return;
    handToView(image, view);
}

void TEffectWorker::drawInputPreview()
{
    if (!isEffectRegistered())
        return;
    const bool force = m_stateData.value(EffectRequest::bDrawInput).toBool();
    const TSFbo image = inputFbo(procScale());
    const uint view = m_stateData.value(EffectRequest::inputPreviewerUid).toUInt();
    // Changes when either the view or the image does. It is stored even for view 0, so a view that
    // appears later gives another mark and is drawn.
    const uint mark = view ^ image.uid();
    const QString key = EffectKey::inputPreviewerFboUid;
    // The view shows this image already.
    if (!force && mark == uid(key))
        return;
    setUid(key, mark);
    if (view != 0)
        handToView(image, view);
}

QString TEffectWorker::doProc(TSFbo& out)
{
    out = inputFbo(procScale());
    // With no input image, out stays as inputFbo returned it and no error is reported.
    if (fullInput().isEmpty())
        return QString("");
    TSFbo canvas(out.size(), GL_RGBA16);
    TSFbo::setCheckerBoard(canvas, QColor(200, 200, 200, 0), QColor(127, 127, 127, 0), 8);
    out = GLBlendMode::blendToCanvas(canvas, inputFbo(procScale()), 1.0f);
    out.setScale(procScale());
    return QString("");
}

QString TEffectWorker::postProc(TSFbo& out, const TSFbo& in)
{
    out = in;
    return QString("");
}

// The last hook of deliverOutput: what it returns becomes the delivered image and gets the
// source's name and properties. The default shares the pixels, as copying a cv::Mat does not
// duplicate them.
cv::Mat TEffectWorker::postOutputMatProc(const cv::Mat& mat)
{
    return mat;
}
