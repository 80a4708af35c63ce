#include "teffectprojectworker.h"
#include "effectkeys.h"
#include "cacheram.h"
#include "cvutils.h"
#include "effectrequestkeys.h"
#include "healing/spotheal/thealingproc.h"
#include "imageio/tlensfun.h"
#include "imageio/trawpreproc.h"
#include "tdrawtexturebase.h"
#include "teffectproject.h"
#include "teffectroicorrection.h"
#include "tsfbo.h"
#include "tuid.h"
#include "tworkerprogress.h"
#include <QtCore/QDebug>
#include <QtCore/QHash>
#include <QtCore/QMutexLocker>
#include <QtCore/QPointF>
#include <QtCore/QSizeF>
#include <QtCore/QThread>
#include <QtGui/QOpenGLContext>
#include <QtGui/QOpenGLFunctions>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace {
const float kTiny = 1e-4f;

// The keys whose values the cached corrected image depends on, in hash order.
const QStringList& correctionKeys()
{
    // The lens and perspective correction's own keys, then the crop's.
    static const QStringList keys = TEffectROICorrection::parameterKeys()
        + QStringList{EffectKey::cropRotation, EffectKey::cropCenterOffset, EffectKey::cropSize, EffectKey::cropScale};
    return keys;
}

float signedSquare(float v)
{
    return v * std::abs(v);
}

// The colour part (carrying uid, no other metadata) and the alpha of a
// four-channel image, both of its depth.
TSMat colourPart(const TSMat& in, uint uid, cv::Mat& alpha)
{
    cv::Mat rgb;
    CvUtils::splitRgbAlpha(in.mat(), rgb, alpha);
    TSMat colour(rgb);
    colour.setUid(uid);
    return colour;
}
}

TEffectProjectWorker::TEffectProjectWorker(const QString& className, uint uid, uint parentUid)
    : TEffectWorker(className, uid, parentUid), m_cacheKey(QStringLiteral("_RCORR_%1").arg(uid))
{
    QMutexLocker locker(&TEBase::registryMutex());
    if (auto* project = qobject_cast<TEffectProject*>(TEBase::ptrLocked(uid)))
        m_lensfun = project->lensfunShared();
}

// The corrected image stays in the RAM cache until replaced or evicted: a
// project reopened in the same session may still find it.
TEffectProjectWorker::~TEffectProjectWorker() = default;

int TEffectProjectWorker::activeTool() const
{
    return m_stateData.value(EffectKey::activeTool).toInt();
}

uint TEffectProjectWorker::correctionUid(const TSMat& working, int tool) const
{
    // The variant hash keeps whole units of sizes and of a point's y only; the
    // crop's sides and offset are fractions of the frame, so their typed
    // hashes come on top of the parameter uid.
    const QVariantMap params = this->params();
    uint p = paramUid(correctionKeys(), working.uid());
    p = TUid::hash(params.value(EffectKey::cropSize).toSizeF(), p);
    p = TUid::hash(params.value(EffectKey::cropCenterOffset).toPointF(), p);
    return TUid::hash(tool == TEffectProject::ACTIVETOOL_LENS ? 100u : 11u, p);
}

TSMat TEffectProjectWorker::preProcTSMat()
{
    const TSMat full = fullInput();
    if (full.isEmpty())
        return full;
    const QVariantMap p = params();
    const int tool = activeTool();
    if (tool != TEffectProject::ACTIVETOOL_NONE && procMode() == PROC_PREVIEW)
        drawOrigPreview();

    TSMat working = heal(full, p.value(EffectKey::healingCmdList).toList());

    if (!p.value(EffectKey::useInputAlphaAsRootMask).toBool() && working.channels() == 4) {
        // The colour part is another image than the four-channel one: with the
        // same uid, a corrected image cached with alpha would be served for it.
        TSMat colour = colourPart(working, TUid::hash(3u, working.uid()), m_keptAlpha);
        colour.copyMetaDataFrom(working, false);
        working = colour;
    } else {
        m_keptAlpha.release();
    }

    if (tool == TEffectProject::ACTIVETOOL_HEAL)
        return working;

    const uint g = correctionUid(working, tool);
    const TSMat cached = CacheRAM::getTSMat(m_cacheKey);
    if (!cached.isEmpty() && cached.uid() == g)
        return cached;

    ++m_correctionRuns;
    TSMat corrected = full.isRaw() ? rawProcessing(working) : nonRawProcessing(working);
    corrected = perspective(corrected);
    // The lens tool shows the whole corrected frame: crop, rotation and scale wait.
    if (tool != TEffectProject::ACTIVETOOL_LENS)
        corrected = cropRotate(corrected);
    corrected.setUid(g);
    CacheRAM::set(m_cacheKey, corrected);
    return corrected;
}

TSMat TEffectProjectWorker::heal(const TSMat& full, const QVariantList& cmds)
{
    if (cmds.isEmpty()) {
        m_healing.reset();
        return full;
    }
    progress()->beginSession(0.7f);
    if (!m_healing)
        m_healing = std::make_unique<THealingProc>(progress());
    TSMat working;
    if (full.channels() == 4) {
        cv::Mat alpha;
        m_healing->setInput(colourPart(full, full.uid(), alpha));
        m_healing->applyCmdList(cmds);
        const TSMat healed = m_healing->workingImage();
        working = TSMat(CvUtils::mergeRgbAlpha(healed.mat(), alpha));
        working.copyMetaDataFrom(full, false);
        working.setUid(healed.uid());
    } else {
        m_healing->setInput(full);
        m_healing->applyCmdList(cmds);
        working = m_healing->workingImage();
    }
    progress()->endSession();
    return working;
}

TSMat TEffectProjectWorker::rawProcessing(const TSMat& in)
{
    if (in.isEmpty() || !m_lensfun)
        return in;
    // The gamma tables work on three 16-bit samples per pixel.
    if (in.type() != CV_16UC3) {
        qWarning() << "ERROR!!! TEffectProjectWorker::rawProcessing: needs a 16-bit three-channel image, got type"
                   << in.type() << "; left uncorrected";
        return in;
    }
    const QVariantMap p = params();
    const float d = signedSquare(p.value(EffectKey::distortion).toFloat());
    const float r = signedSquare(p.value(EffectKey::caR).toFloat());
    const float b = signedSquare(p.value(EffectKey::caB).toFloat());
    const float a = p.value(EffectKey::vignettingA).toFloat();
    const float m = p.value(EffectKey::vignettingM).toFloat();
    const bool autoCorrection = p.value(EffectKey::autoCorrection).toBool();
    qDebug() << "--------TEffectProjectWorker::rawProcessing: cache miss-Start--" << in.uid() << in.size();

    // The lens models work on linear light: undo the gamma, correct, redo it.
    TSMat copy = in.clone(false);
    cv::Mat linear = copy.mat();
    TLut16U::gamma22Inv_16UC3(linear);
    TSMat corrected;
    if (autoCorrection)
        corrected = m_lensfun->proc(copy, true, 0, 0, 0, 0, 0);
    else if (std::abs(d) > kTiny || std::abs(r) > kTiny || std::abs(b) > kTiny || std::abs(a) > kTiny
             || std::abs(m - 0.5f) > kTiny)
        corrected = m_lensfun->proc(copy, false, d, r, b, a, m);
    if (corrected.isEmpty())
        corrected = copy;
    cv::Mat encoded = corrected.mat();
    TLut16U::gamma22_16UC3(encoded);
    corrected.copyMetaDataFrom(in, false);
    corrected.setIsRaw(false);
    qDebug() << "--------rawProcessing: Done ---";
    return corrected;
}

TSMat TEffectProjectWorker::nonRawProcessing(const TSMat& in)
{
    if (in.isEmpty() || !m_lensfun)
        return in;
    const QVariantMap p = params();
    const float d = signedSquare(p.value(EffectKey::distortion).toFloat());
    const float r = signedSquare(p.value(EffectKey::caR).toFloat());
    const float b = signedSquare(p.value(EffectKey::caB).toFloat());
    const float a = signedSquare(p.value(EffectKey::vignettingA).toFloat());
    const float m = signedSquare(p.value(EffectKey::vignettingM).toFloat());
    if (std::abs(d) <= kTiny && std::abs(r) <= kTiny && std::abs(b) <= kTiny && std::abs(a) <= kTiny
        && std::abs(m) <= kTiny)
        return in;
    TSMat result = m_lensfun->proc(in, false, d, r, b, a, m);
    if (result.isEmpty())
        return in;
    result.setUid(TUid::hash(d, TUid::hash(r, TUid::hash(b, TUid::hash(a, TUid::hash(m, in.uid()))))));
    return result;
}

TSMat TEffectProjectWorker::perspective(const TSMat& in)
{
    // The same keystone correction as the region effects' correction stage.
    return TEffectROICorrection::perspectiveDistort(in, params());
}

TSMat TEffectProjectWorker::cropRotate(const TSMat& in)
{
    if (in.isEmpty())
        return in;
    const QVariantMap p = params();
    const float rot = p.value(EffectKey::cropRotation).toFloat();
    const QPointF offset = p.value(EffectKey::cropCenterOffset).toPointF();
    const QSizeF size = p.value(EffectKey::cropSize).toSizeF();
    const float scale = p.value(EffectKey::cropScale).toFloat();
    const float ox = float(offset.x());
    const float oy = float(offset.y());
    const int W = in.width();
    const int H = in.height();
    const int w = int(std::floor(double(W) * size.width() + 0.5));
    const int h = int(std::floor(double(H) * size.height() + 0.5));
    if (w < 1 || h < 1) {
        qWarning() << "ERROR!!! TEffectProjectWorker::cropRotate: crop size" << size << "leaves no pixels; not cropped";
        return in;
    }
    // A scale of its own changes the picture even without crop or rotation.
    if (w == W && h == H && std::abs(rot) < 0.1f && std::abs(ox) < 1e-6f && std::abs(oy) < 1e-6f
        && std::abs(scale - 1.0f) < 1e-6f)
        return in;
    const uint u1 = TUid::hash(rot, in.uid());
    const uint u2 = TUid::hash(uint(h), u1 ^ uint(w));
    const uint u3 = qHash(double(oy), u2);
    const uint u4 = TUid::hash(ox, u3);
    const uint u = TUid::hash(scale, u4);
    if (u == in.uid())
        return in;

    const cv::Point2f centre((ox + 0.5f) * float(W), (oy + 0.5f) * float(H));
    cv::Mat M = cv::getRotationMatrix2D(centre, double(rot), double(scale));
    M.at<double>(0, 2) -= (W - w) * 0.5 + double(ox) * W;
    M.at<double>(1, 2) -= (H - h) * 0.5 + double(oy) * H;
    cv::Mat out;
    cv::warpAffine(in.mat(), out, M, cv::Size(w, h), cv::INTER_CUBIC, cv::BORDER_REFLECT_101, cv::Scalar::all(0));
    TSMat result(out);
    result.copyMetaDataFrom(in, false);
    result.setUid(u);
    return result;
}

void TEffectProjectWorker::drawOrigPreview()
{
    {
        QMutexLocker locker(&TEBase::registryMutex());
        if (!qobject_cast<TEffect*>(TEBase::ptrLocked(m_uid)))
            return;
    }
    const TSMat full = fullInput();
    const bool force = m_stateData.value(EffectRequest::bDrawInput).toBool();
    const uint view = m_stateData.value(EffectRequest::inputPreviewerUid).toUInt();
    const float scale = procScale();
    const uint key = TUid::hash(scale, TUid::hash(full.uid(), view));
    if (!force && uid(EffectKey::inputPreviewerFboUid) == key)
        return;
    setUid(EffectKey::inputPreviewerFboUid, key);
    const TSFbo image(full.resize(scale, 0, 0), GL_RGBA8, true);
    if (view == 0)
        return;
    if (QOpenGLContext* context = QOpenGLContext::currentContext())
        context->functions()->glFinish();
    QThread::yieldCurrentThread();
    TDrawTextureBase::drawToTGLImageView(image, view, 1.0f);
}

void TEffectProjectWorker::drawInputPreview()
{
    // With a tool open the input view keeps the original drawn by drawOrigPreview.
    if (activeTool() == TEffectProject::ACTIVETOOL_NONE)
        TEffectWorker::drawInputPreview();
}

bool TEffectProjectWorker::enableProcTree()
{
    const int tool = activeTool();
    return tool != TEffectProject::ACTIVETOOL_HEAL && tool != TEffectProject::ACTIVETOOL_LENS;
}

cv::Mat TEffectProjectWorker::postOutputMatProc(const cv::Mat& out)
{
    if (params().value(EffectKey::useInputAlphaAsRootMask).toBool() || m_keptAlpha.empty()
        || m_keptAlpha.size() != out.size() || out.channels() != 3)
        return out;
    // A canvas keeps an 8-bit alpha while the output is 16-bit: the alpha
    // follows the output's depth.
    cv::Mat alpha = m_keptAlpha;
    if (alpha.depth() != out.depth()) {
        const double s = out.depth() == CV_16U && alpha.depth() == CV_8U   ? 257.0
                         : out.depth() == CV_8U && alpha.depth() == CV_16U ? 1.0 / 257.0
                                                                          : 1.0;
        alpha.convertTo(alpha, out.depth(), s);
    }
    return CvUtils::mergeRgbAlpha(out, alpha);
}
