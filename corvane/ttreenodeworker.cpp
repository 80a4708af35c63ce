/*
 * Renders a layer tree by recursion. procTree runs a node's preProc and doProc, renders the
 * children onto a running canvas that starts as the node's own output, and lets postProc compose
 * the result onto the caller's canvas. A non-empty text from a step ends the rendering up through
 * the callers, while a cancel returns an empty text. The root alone uses its effect worker
 * pointer, its reference image and the output cache; other nodes reach request data through their
 * parents.
 */
#include "ttreenodeworker.h"
#include "effectrequestkeys.h"
#include "glcache.h"
#include "glimfilters/glblendmode.h"
#include "glprog.h"
#include "tdrawtexturebase.h"
#include "tebase.h"
#include "tefactory.h"
#include "teffectworker.h"
#include "ttreenodekeys.h"
#include "tworkerprogress.h"
#include <QtCore/QDebug>
#include <cmath>

namespace {

QString describe(const TSFbo& image)
{
    return QStringLiteral("%1ch %2x%3 uid %4")
        .arg(image.channels())
        .arg(image.width())
        .arg(image.height())
        .arg(image.uid());
}

// A progress sub-range that closes on every way out of the rendering of a node.
class ProgressSession
{
public:
    ProgressSession(TWorkerProgress* progress, float weight) : m_progress(progress)
    {
        if (m_progress)
            m_progress->beginSession(weight);
    }
    ~ProgressSession() { close(); }
    void close()
    {
        if (m_progress)
            m_progress->endSession();
        // Forgetting the pointer makes a second close harmless: procTree closes early, and the
        // destructor calls this again.
        m_progress = nullptr;
    }

private:
    TWorkerProgress* m_progress;
};
}

TTreeNodeWorker::TTreeNodeWorker(const QString& className, uint uid, uint parentUid)
    : TEBaseWorker(className, uid, parentUid), m_doProcOutKey(QStringLiteral("TNode::doProcOut"))
{
}

TTreeNodeWorker::~TTreeNodeWorker() = default;

TTreeNodeWorker* TTreeNodeWorker::parent() const
{
    // Null at the root, and also when the QObject parent is not a node worker; the accessors below
    // take that as the top of the tree.
    return qobject_cast<TTreeNodeWorker*>(QObject::parent());
}

const TTreeNodeWorker* TTreeNodeWorker::root() const
{
    const TTreeNodeWorker* node = this;
    while (TTreeNodeWorker* up = node->parent())
        node = up;
    return node;
}

TEffectWorker* TTreeNodeWorker::effectWorker() const
{
    return root()->m_rootData;
}

// ------------------------------------------------------------ request data

const QString TTreeNodeWorker::procMode() const
{
    if (TTreeNodeWorker* up = parent())
        return up->procMode();
    return m_rootData ? m_rootData->procMode() : QString();
}

float TTreeNodeWorker::procScale() const
{
    if (TTreeNodeWorker* up = parent())
        return up->procScale();
    return m_rootData ? m_rootData->procScale() : 1.0f;
}

float TTreeNodeWorker::maxScale() const
{
    TEffectWorker* worker = effectWorker();
    return worker ? worker->scaleMaxGL() : 1.0f;
}

float TTreeNodeWorker::baseScale() const
{
    TEffectWorker* worker = effectWorker();
    return worker ? worker->scaleBase() : 1.0f;
}

QSize TTreeNodeWorker::baseSize() const
{
    const TSMat full = input(1.0f);
    const float s = baseScale();
    // Rounds to the nearest pixel, halves upwards: 1001x667 at 0.5 gives 501x334.
    return QSize(int(std::lround(full.width() * s)), int(std::lround(full.height() * s)));
}

TSMat TTreeNodeWorker::input(float scale) const
{
    if (TTreeNodeWorker* up = parent())
        return up->input(scale);
    return m_rootData ? m_rootData->input(scale) : TSMat();
}

TSFbo TTreeNodeWorker::inputFbo(float scale) const
{
    if (TTreeNodeWorker* up = parent())
        return up->inputFbo(scale);
    return m_rootData ? m_rootData->inputFbo(scale) : TSFbo();
}

bool TTreeNodeWorker::cancel() const
{
    TEffectWorker* worker = effectWorker();
    return worker && worker->cancel();
}

bool TTreeNodeWorker::playNice() const
{
    GLProg::yield();
    return cancel();
}

TWorkerProgress* TTreeNodeWorker::progress() const
{
    TEffectWorker* worker = effectWorker();
    return worker ? worker->progress() : nullptr;
}

void TTreeNodeWorker::blockingProcProgress(int percent, QString message)
{
    if (TTreeNodeWorker* up = parent())
        up->blockingProcProgress(percent, message);
    else if (m_rootData)
        emit m_rootData->blockingProcProgress(percent, message);
}

void TTreeNodeWorker::errorMessage(QString errMessage, int errType, QString fromClassName)
{
    if (TTreeNodeWorker* up = parent())
        up->errorMessage(errMessage, errType, fromClassName);
    else if (m_rootData)
        m_rootData->errorMessage(errMessage, errType, fromClassName);
}

const TSFbo TTreeNodeWorker::referenceFbo()
{
    if (TTreeNodeWorker* up = parent())
        return up->referenceFbo();
    const uint inputUid = input(1.0f).uid();
    // The image is made again when the input's uid changes. It is stored under that uid, not its
    // own, because the next call compares with the input's.
    if (m_referenceFbo.isEmpty() || m_referenceFbo.uid() != inputUid) {
        m_referenceFbo = inputFbo(baseScale());
        m_referenceFbo.setUid(inputUid);
    }
    return m_referenceFbo;
}

float TTreeNodeWorker::computeTotalWeight(const QVariant& treeState) const
{
    const QVariantMap state = treeState.toMap();
    float total = TEFactory::procWeight(TEBase::className(state));
    for (const QVariant& child : state.value(EffectRequest::children).toList())
        total += computeTotalWeight(child);
    return total;
}

// -------------------------------------------------------------- the steps

QString TTreeNodeWorker::preProc(TSFbo& image)
{
    const int inputType = paramValue<int>(TreeKey::inputType);
    // A child working on the tree's image must not inherit its alpha: a layer worker's procAlpha
    // would take it as the layer's initial mask. The root and INPUT_NONE layers keep theirs.
    if (parent() && (inputType == INPUT_SERIAL || inputType == INPUT_PARALLEL) && image.channels() == 4) {
        TSFbo rgb(image.size(), GL_RGB16);
        TSFbo::blitFramebuffer(&rgb, &image, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        rgb.setUid(image.uid());
        rgb.setScale(image.scale());
        image = rgb;
    }
    return QString();
}

QString TTreeNodeWorker::postProc(TSFbo& out, TSFbo& canvas)
{
    const float scale = canvas.scale();
    const uint uid = TUid::hash(canvas.uid(), out.uid());
    canvas = GLBlendMode::blendToCanvas(canvas, out, 1.0f);
    canvas.setScale(scale);
    canvas.setUid(uid);
    return QString();
}

QString TTreeNodeWorker::procTree(const QVariantMap& treeState, const TSFbo& in, TSFbo& canvas)
{
    // A disabled node drops out with its whole subtree and leaves the canvas as it was. A missing
    // flag reads as false and does the same.
    if (!treeState.value(EffectRequest::params).toMap().value(TreeKey::enabled).toBool())
        return QString();
    trace(QStringLiteral("--START--"), QStringLiteral(" in: ") + describe(in) + QStringLiteral("  canvas: ") +
                                          describe(canvas));
    QVariantMap own = treeState;
    own.remove(EffectRequest::children);
    setStateData(own);

    TWorkerProgress* prog = progress();
    // The fallback of 1 avoids a division by zero. With weight 2 out of 8 the node's session
    // covers 0.25 of the progress.
    const float total = prog && prog->totalWeight() > 0.0f ? prog->totalWeight() : 1.0f;
    ProgressSession session(prog, TEFactory::procWeight(m_className) / total);

    TSFbo out;
    auto ownProcessing = [&]() -> QString {
        out = in;
        QString message = preProc(out);
        if (!message.isEmpty())
            return message;
        return doProc(out);
    };
    if (parent()) {
        const QString message = ownProcessing();
        if (!message.isEmpty())
            return message;
        // Cancelling gives the same empty text as success, so the caller has to ask cancel()
        // itself before it uses the canvas.
        if (cancel())
            return QString();
    } else {
        const uint uid = doProcOutUid(in);
        // Uid 0 would match whatever the cache holds.
        const TSFbo cached = uid != 0 ? GLCache::get(m_doProcOutKey, uid) : TSFbo();
        if (cached.width() >= 1 && cached.height() >= 1) {
            out = cached;
        } else {
            const QString message = ownProcessing();
            if (!message.isEmpty())
                return message;
            // The check comes before the cache is filled, or a half-made output would be found
            // under a valid uid next time.
            if (cancel())
                return QString();
            if (uid != 0) {
                // GLCache::set gets no uid of its own, so the image must carry it before it is
                // stored.
                out.setUid(uid);
                GLCache::set(m_doProcOutKey, out);
            }
        }
    }
    // Closed before the children start, so their sessions follow this one instead of nesting
    // inside it.
    session.close();
    trace(QStringLiteral("----doProc done "), describe(out) + QStringLiteral(" canvas: ") + describe(canvas));

    const QVariantList children = treeState.value(EffectRequest::children).toList();
    GLProg::yield();
    TSFbo cur = out;
    // Has to run before the loop: it removes workers whose place changed before they are asked for
    // again, and gives m_childUids one entry per child, which the index below relies on.
    updateChildWorkers(children);
    for (int j = 0; j < children.size(); ++j) {
        const QVariantMap child = children.at(j).toMap();
        const QString childClass = TEBase::className(child);
        const uint childUid = child.value(EffectRequest::uid).toUInt();
        auto* worker = qobject_cast<TTreeNodeWorker*>(TEFactory::getCreateWorker(childClass, childUid, m_uid));
        if (!worker) {
            qWarning() << "!!!!!ERROR!!!!! Cannot create treenodeworker: " << childClass << childUid << m_uid;
            m_childUids[j] = 0;
            continue;
        }
        TSFbo childInput;
        // With children A serial, B parallel and C serial, A and B get the node's own output, and
        // C gets the canvas after A and B were composed. INPUT_NONE receives the running canvas
        // too.
        switch (child.value(EffectRequest::params).toMap().value(TreeKey::inputType).toInt()) {
        case INPUT_SERIAL:
        case INPUT_NONE:
            childInput = cur;
            break;
        case INPUT_PARALLEL:
            childInput = out;
            break;
        default:
            qWarning() << "ERROR!!!! " << "should not be here";
            break;
        }
        const QString message = worker->procTree(child, childInput, cur);
        if (!message.isEmpty())
            return message;
        if (cancel())
            return QString();
        GLProg::yield();
    }
    if (!children.isEmpty())
        trace(QStringLiteral("----children done "), describe(cur));

    // cur now holds the node with its children, so a mask or opacity applied in postProc acts on
    // the group as one image.
    const QString message = postProc(cur, canvas);
    if (!message.isEmpty())
        return message;
    GLProg::yield();
    trace(QStringLiteral("--END----"), describe(canvas));
    // Reached after a full rendering; an error or a cancel in the steps above returns earlier and
    // leaves the changes noted.
    clearParamsChanges();
    return QString();
}

void TTreeNodeWorker::updateChildWorkers(const QVariantList& children)
{
    QList<uint> fresh;
    fresh.reserve(children.size());
    for (const QVariant& child : children)
        fresh.append(child.toMap().value(EffectRequest::uid).toUInt());
    // From [5, 7, 9] to [7, 5], places 0 and 1 differ, so workers 7 and 5 are deleted; the loop
    // below then removes 9 from the end. procTree asks the factory for 7 and 5 again.
    for (int i = 0; i < fresh.size() && i < m_childUids.size(); ++i) {
        // A child that moved into a place another one held starts afresh.
        if (m_childUids.at(i) != fresh.at(i))
            delete TEBaseWorker::ptr(fresh.at(i));
    }
    while (m_childUids.size() > fresh.size())
        delete TEBaseWorker::ptr(m_childUids.takeLast());
    if (m_childUids != fresh)
        m_childUids = fresh;
}

void TTreeNodeWorker::trace(const QString& stage, const QString& values) const
{
    qDebug().noquote() << "====>>>>---- procTree:" << m_className << stage << values << "--"
                       << TSFbo::totalKBytesUsed() << TSFbo::maxKBytesUsed();
}

// ------------------------------------------------------------- thumbnails

QSize TTreeNodeWorker::thumbnailSize(const QSize& size, float& scale) const
{
    if (size.width() <= 0 || size.height() <= 0)
        return size;
    const QSize box = stateValue<QSize>(TreeKey::thumbnailSize);
    // The smaller ratio keeps the whole picture inside the box: 4000x3000 in 200x200 gives 0.05
    // and 200x150. With no box in the state QSize is -1 by -1, so the result is negative, which
    // callers catch by testing for sides below 1.
    scale = std::min(float(box.width()) / float(size.width()), float(box.height()) / float(size.height()));
    return QSize(int(std::lround(size.width() * scale)), int(std::lround(size.height() * scale)));
}

void TTreeNodeWorker::drawNodeThumbnail(const TSFbo& image, bool alsoList)
{
    // This check covers the list view as well: with no node view connected nothing is drawn there
    // either.
    if (!TDrawTextureBase::previewConnected(stateData().value(TreeKey::thumbnailViewerUid).toUInt()))
        return;
    TSFbo shown = image;
    float scale = 1.0f;
    if (image.width() >= 1 && image.height() >= 1) {
        const QSize size = thumbnailSize(image.size(), scale);
        // Without a thumbnail box the image goes as it is.
        if (size.width() >= 1 && size.height() >= 1 && size != image.size()) {
            shown = TSFbo(size, GL_RGBA8);
            TSFbo::blitFramebuffer(&shown, &image, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        }
    }
    drawToTGLImageView(shown, TreeKey::thumbnailViewerUid);
    if (alsoList)
        drawToTGLImageView(shown, TreeKey::thumbnailListViewerUid);
}
