#include "teffectworker.h"
#include "cacheram.h"
#include "estexture.h"
#include "glcache.h"
#include "glimfilters/glblendmode.h"
#include "tdrawtexturebase.h"
#include "teffect.h"
#include "timpserver.h"
#include "timpserverthread.h"
#include "tworkerprogress.h"
#include <QtCore/QDebug>
#include <QtCore/QMutexLocker>
#include <QtCore/QThread>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <algorithm>
#include <cmath>
#include <exception>

const QString TEffectWorker::PROC_PREVIEW = QStringLiteral("PREVIEW");
const QString TEffectWorker::PROC_OUTPUT = QStringLiteral("OUTPUT");
const QString TEffectWorker::PROC_LAYERS = QStringLiteral("LAYERS");
const QString TEffectWorker::PROC_PRESET = QStringLiteral("PRESET");
const QString TEffectWorker::PROC_NO_PROC_PREVIEW = QStringLiteral("NO_PROC_PREVIEW");
QMap<QString, int> TEffectWorker::s_imageProcCount;

namespace {
const QString kErrorMessage = QStringLiteral("errorMessage");
const QString kOutput = QStringLiteral("output");
const QString kProcMode = QStringLiteral("procMode");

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
            connect(effect, &TEffect::reqCancel, this, &TEffectWorker::processCancelReq, Qt::DirectConnection);
            connect(effect, &TEffect::reqCancelDisable, this, &TEffectWorker::processCancelReqDisable,
                    Qt::DirectConnection);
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
    m_updateData.insert(kOutput, QVariant::fromValue(TSMat()));
}

TEffectWorker::~TEffectWorker()
{
    GLCache::clearAll();
    TSFbo::resetMaxKBbytes();
    ESTexture::clearCache();
}

// ------------------------------------------------------------ request handling

void TEffectWorker::processProcReq(QString reqTag, QVariantMap stateData)
{
    m_procSemaphore.acquire();
    m_answered = false;
    if (TImpServerThread* thread = TImpServer::impThread())
        thread->updateGLInfo();
    TSFbo::resetMaxKBbytes();
    setStateData(stateData);
    const bool reportProgress = procMode() != PROC_NO_PROC_PREVIEW;
    if (reportProgress)
        m_progress->set(0.01f);
    m_cancel.store(false);
    m_errorMessage.clear();
    m_reqTag = reqTag;
    if (!m_updateData.value(kOutput).value<TSMat>().isEmpty())
        m_updateData.insert(kOutput, QVariant::fromValue(TSMat()));
    if (m_updateData.value(kErrorMessage).toString() != QString(""))
        m_updateData.insert(kErrorMessage, QString(""));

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
        if (!m_answered) {
            const QString message = QStringLiteral("ERROR!!! processing failed: ") + thrown;
            m_errorMessage = message;
            m_updateData.insert(kErrorMessage, message);
            answerFailure();
        }
    }

    clearParamsChanges();
    if (TImpServerThread* thread = TImpServer::impThread())
        thread->debugGlLog(QStringLiteral("Done TEffectWorker::processProcReq - ") + reqTag);
    if (!m_answered) {
        m_answered = true;
        emit procFinished(reqTag, procMode(), true, allUpdateData());
        if (reportProgress)
            m_progress->done(true);
    }
    m_procSemaphore.release();
    finishAndYield();
}

bool TEffectWorker::isProcFinished(const QString& message)
{
    if (m_answered)
        return true;
    m_errorMessage = message;
    if (m_cancel.load()) {
        answerFailure();
        return true;
    }
    if (message.isEmpty())
        return false;
    if (m_updateData.value(kErrorMessage).toString() != message)
        m_updateData.insert(kErrorMessage, message);
    answerFailure();
    return true;
}

void TEffectWorker::answerFailure()
{
    m_answered = true;
    emit procFinished(m_reqTag, procMode(), false, allUpdateData());
    if (procMode() != PROC_NO_PROC_PREVIEW)
        m_progress->done(true);
}

void TEffectWorker::doneProcImpError(const QString& message)
{
    if (m_updateData.value(kErrorMessage).toString() != message)
        m_updateData.insert(kErrorMessage, message);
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
    isProcFinished(QStringLiteral("ERROR!!! no processing pipeline for ") + m_className);
}

void TEffectWorker::procLayers()
{
    isProcFinished(QStringLiteral("ERROR!!! no layer pipeline for ") + m_className);
}

QString TEffectWorker::procTree(const QVariantMap&, const TSFbo&, TSFbo&)
{
    return QString();
}

TSMat TEffectWorker::fullOutProc(const TSFbo&)
{
    return TSMat();
}

// ------------------------------------------------------------------ state reads

QString TEffectWorker::procMode() const
{
    return m_stateData.value(kProcMode).toString();
}

TSMat TEffectWorker::fullInput() const
{
    return m_stateData.value(QStringLiteral("input")).value<TSMat>();
}

TSMat TEffectWorker::output() const
{
    return m_updateData.value(kOutput).value<TSMat>();
}

void TEffectWorker::setOutput(const TSMat& image)
{
    const TSMat stored = output();
    if (stored.uid() == image.uid() && stored.width() == image.width() && stored.height() == image.height())
        return;
    m_updateData.insert(kOutput, QVariant::fromValue(image));
}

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
    const QString mode = procMode();
    if (mode == PROC_PREVIEW || mode == PROC_LAYERS)
        m_procScale = previewProcScale(m_stateData.value(QStringLiteral("previewZoom")).toFloat());
    else if (mode == PROC_OUTPUT)
        m_procScale = scaleMaxGL();
    else if (mode == PROC_PRESET)
        m_procScale = scalePreset();
    return m_procScale;
}

QSize TEffectWorker::fullSize()
{
    const TSMat full = input(1.0f);
    return full.isEmpty() ? QSize(-1, -1) : QSize(full.mat().cols, full.mat().rows);
}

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
    const double s = std::min({1.0, t / longer, std::sqrt(g * g / (w * h))});
    // Losing so little is not worth a reduction, unless the texture limit
    // itself forbids full size.
    if ((s > 0.95 || longer * s + 128.0 > longer) && longer <= t)
        return 1.0f;
    return float(s);
}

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
    QMutexLocker locker(&TEBase::registryMutex());
    return qobject_cast<TEffect*>(TEBase::ptrLocked(m_uid)) != nullptr;
}

void TEffectWorker::handToView(const TSFbo& image, uint viewUid)
{
    finishAndYield();
    TDrawTextureBase::drawToTGLImageView(image, viewUid, 1.0f);
}

void TEffectWorker::drawPreview(const TSFbo& image)
{
    if (!isEffectRegistered())
        return;
    const uint view = m_stateData.value(QStringLiteral("previewerUid")).toUInt();
    if (view == 0)
        return;
    handToView(image, view);
}

void TEffectWorker::drawInputPreview()
{
    if (!isEffectRegistered())
        return;
    const bool force = m_stateData.value(QStringLiteral("bDrawInput")).toBool();
    const TSFbo image = inputFbo(procScale());
    const uint view = m_stateData.value(QStringLiteral("inputPreviewerUid")).toUInt();
    const uint mark = view ^ image.uid();
    const QString key = QStringLiteral("inputPreviewerFboUid");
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

cv::Mat TEffectWorker::postOutputMatProc(const cv::Mat& mat)
{
    return mat;
}
