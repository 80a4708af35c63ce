// The AI step of the worker: the network on a 512 x 512 sRGB copy, its
// result carried back to full size, faded by the AI strength and cached.
#include "brevioworker.h"
#include "brevio.h"
#include "corvane/cacheram.h"
#include "corvane/corvane.h"
#include "corvane/cvutils.h"
#include "corvane/imageio/imageiomanager.h"
#include "corvane/largemat.h"
#include "seldrin/llfproc/llfproc.h"
#include "parallelalphablend.h"
#include "ttfutils.h"
#include "corvane/tuid.h"
#include "corvane/tworkerprogress.h"
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace {
const char* kCachePrefix = "_Lumetra_preProcTSMat_%1";
// A cached network result carries how it was refined, so a request that
// refines the other way (whole image against blocks) recomputes it.
const char* kRefinement = "_Lumetra_refinement";

QString refinementOf(bool blocks)
{
    return blocks ? QStringLiteral("blocks") : QStringLiteral("whole");
}

float clamp01(float v)
{
    // NaN counts as 0: a slider value that is no number must not leak into pixels.
    return v >= 1.0f ? 1.0f : v > 0.0f ? v : 0.0f;
}
}

// ------------------------------------------------------------------ the worker

BrevioWorker::BrevioWorker(const QString& className, uint uid, uint parentUid)
    : TEffectROIMatWorker(className, uid, parentUid)
    , m_progress(progress())
    , m_tfHR(new TtfUtils)
    , m_tfHDR(new TtfUtils)
{
}

BrevioWorker::~BrevioWorker()
{
    // m_progress comes from progress() and is not deleted here.
    delete m_llfProc;
    delete m_tfHR;
    delete m_tfHDR;
}

QSize BrevioWorker::fullSize()
{
    return knownFullSize();
}

QSize BrevioWorker::knownFullSize() const
{
    // The base's answer is its input at scale 1, which is the input itself.
    const TSMat& full = m_fullPreProced.isEmpty() ? m_preprocedInput : m_fullPreProced;
    // (-1, -1) means that neither image has arrived yet.
    return full.isEmpty() ? QSize(-1, -1) : QSize(full.width(), full.height());
}

uint BrevioWorker::networkHash(uint imageUid, int modelType)
{
    // The strength is left out, so one network result serves every strength and moving that slider
    // does not run the network again.
    return TUid::hash(imageUid, uint(modelType));
}

uint BrevioWorker::strengthHash(uint networkHash, float strength)
{
    // Whole hundredths, cut rather than rounded: 0.503 and 0.507 both give 50, so they share one
    // cached fade.
    const uint s = uint(int(clamp01(strength) * 100.0f));
    return TUid::hash(networkHash, s);
}

QString BrevioWorker::cacheKey(uint hash)
{
    return QString::fromLatin1(kCachePrefix).arg(hash);
}

QString BrevioWorker::modelFilePath(int modelType, int kind)
{
    // Any type but 2 gets the HR name, so callers must rule out 0 themselves. procCPU asks for
    // kind 1, the tz file.
    const QString name = modelType == 2 ? QStringLiteral("Lumetra_HDR.") : QStringLiteral("Lumetra_HR.");
    const QString ext = kind == 1 ? QStringLiteral("tz") : kind == 2 ? QStringLiteral("pb") : QStringLiteral("bin");
    return QDir(Corvane::tgrcFolder()).filePath(name + ext);
}

void BrevioWorker::reportOnce(const QString& cause, int modelType, const QString& detail, const QString& message)
{
    // The log gets a line at each failure, the user one message per cause. A cause joins the kind
    // of failure and the file path, so a missing file and a failed load of the same model are
    // reported separately.
    qWarning().noquote() << detail;
    if (m_reported.contains(cause))
        return;
    m_reported.insert(cause);
    errorMessage(message, modelType, className());
}

QString BrevioWorker::modelName(int modelType)
{
    return modelType == Brevio::HDR ? QStringLiteral("HDR Style") : QStringLiteral("Standard");
}

// The base's image loses its alpha, is brought to 16 bits, goes through networkResult, is faded by
// the strength and gets its alpha back. With no model chosen, or when the network fails, the
// base's image is returned unchanged.
TSMat BrevioWorker::preProcTSMat()
{
    // Kept in the member because knownFullSize() takes the full size from it.
    m_fullPreProced = TEffectROIMatWorker::preProcTSMat();
    const TSMat E = m_fullPreProced;
    if (E.isEmpty()) {
        qDebug() << "fullPreProced is empty";
        return TSMat();
    }
    qDebug() << "....Successfully proceeded preProcTSMat()";
    qDebug() << "<<<<<<======== [START] Lumetra preProcTSMat Run";
    int modelType = paramValue(BrevioParam::modelType).toInt();
    const float strength = clamp01(paramValue(BrevioParam::aistrength).toFloat());
    qDebug() << " - Model index:" << modelType;
    qDebug() << " - useCPUTF:" << true;
    qDebug() << " - fullPreProced:" << E.size();
    // The interface offers 0, 1 and 2 only; anything else is "no network".
    if (modelType < 0 || modelType > 2)
        modelType = 0;
    // Without a network nothing failed: choosing one again reports anew.
    if (modelType == 0)
        m_reported.clear();

    TSMat R = E;
    m_progress->beginSession(0.97f);
    if (modelType != 0) {
        // Hashed from the uid of the base's image, since the colour matrix made below is a new
        // one.
        const uint hm = networkHash(E.uid(), modelType);
        qDebug() << "- ckey" << cacheKey(hm);
        qDebug() << "- fullPreProced channel::" << E.channels();
        cv::Mat colour = E.mat();
        cv::Mat alpha;
        if (E.channels() == 4)
            CvUtils::splitRgbAlpha(E.mat(), colour, alpha);
        // The network and the fades work on 16-bit colour.
        if (colour.depth() != CV_16U)
            colour = CvUtils::convertTo16U(colour);
        // Serves twice: as the network's input and as the unprocessed side of the fade.
        const TSMat B(colour);

        TSMat N = networkResult(B, hm, modelType);
        // An empty result without a cancel is a failure; it falls through with R still equal to E,
        // and the progress session is closed as usual.
        if (N.isEmpty() && cancel()) {
            // Nothing to show: the framework answers the cancelled request.
            return E;
        }
        if (!N.isEmpty()) {
            if (strength < 1.0f) {
                const uint hf = strengthHash(hm, strength);
                const QString key = cacheKey(hf);
                qDebug() << "==================== aistrength" << strength << key;
                // The fade's hash does not hold the refinement, so the tag is compared as well;
                // otherwise a fade made from the other refinement would be taken for this one.
                const QString refinement = N.property(kRefinement).toString();
                const TSMat cached = CacheRAM::getTSMat(key);
                if (!cached.isEmpty() && cached.uid() == hf && cached.property(kRefinement).toString() == refinement) {
                    qDebug() << "...Found cached one..." << key;
                    N = cached;
                } else {
                    TSMat faded(ParallelAlphaBlend::blend(N.mat(), B.mat(), strength));
                    // The uid and the tag are set before caching because the lookup above checks
                    // both.
                    faded.setUid(hf);
                    faded.setProperty(kRefinement, refinement);
                    CacheRAM::set(key, faded);
                    N = faded;
                }
            }
            if (E.channels() == 4) {
                cv::Mat a = alpha;
                if (a.size() != N.mat().size())
                    cv::resize(alpha, a, N.mat().size(), 0, 0, cv::INTER_LINEAR);
                qDebug() << "- outRGBMat  (" << N.channels() << ")" << N.width() << "x" << N.height();
                qDebug() << "- inAlphaMat (" << a.channels() << ")" << a.cols << "x" << a.rows;
                cv::Mat colourPart = N.mat();
                // Merging needs one depth, and the colour follows the alpha. With an 8-bit alpha
                // the 16-bit colour goes back to 8 bits, whereas an image without alpha leaves
                // this step in 16 bits.
                if (a.depth() != colourPart.depth())
                    colourPart = colourPart.depth() == CV_16U ? CvUtils::convertTo8U(colourPart)
                                                              : CvUtils::convertTo16U(colourPart);
                R = TSMat(CvUtils::mergeRgbAlpha(colourPart, a));
            } else {
                R = N;
            }
            R.copyMetaDataFrom(E, false);
        }
    }
    m_progress->endSession();
    m_progress->done(false);
    return R;
}

// Returns the full-strength result from the cache or computes and caches it; empty when procCPU
// gave none. hm must be the hash of the source image and the model type, as it is both the cache
// key and the uid checked on a hit.
TSMat BrevioWorker::networkResult(const TSMat& colour, uint hm, int modelType)
{
    const QString key = cacheKey(hm);
    const bool blocksWanted = refinesInBlocks(colour.size());
    TSMat N = CacheRAM::getTSMat(key);
    const bool hit = !N.isEmpty() && N.uid() == hm && N.property(kRefinement).toString() == refinementOf(blocksWanted);
    if (hit) {
        qDebug() << "  Found cached preProcTSMat...";
        return N;
    }
    qDebug() << "!!!!! CPU";
    // A cached entry refined the other way may still be in N. procCPU leaves its output alone on
    // failure, so without this reset the old entry would pass for a new result.
    N = TSMat();
    procCPU(colour, N, modelType, m_progress);
    // Failures are not cached, so the next request tries the network again.
    if (N.isEmpty())
        return N;
    N.setUid(hm);
    // Records m_refinedInBlocks rather than what was wanted: if the two differ, the next lookup
    // misses and the result is computed again.
    N.setProperty(kRefinement, refinementOf(m_refinedInBlocks));
    CacheRAM::set(key, N);
    return N;
}

// Loads the model if needed, runs it on the reduced copy and enlarges its result against the
// input. output is written only on success, and progress may be null.
bool BrevioWorker::procCPU(const TSMat& input, TSMat& output, int modelType, TWorkerProgress* progress)
{
    if (input.width() <= 0 || input.height() <= 0)
        return false;
    const QString path = modelFilePath(modelType, 1);
    qDebug() << "Model file:" << path;
    // Tested ahead of setup() so that a missing file gets its own message instead of the one for a
    // damaged model.
    if (!QFileInfo(path).isFile()) {
        qDebug().noquote() << "WARNING::::::File not exists in tgrc, No AI operation, Return original image: " + path;
        reportOnce(QStringLiteral("missing ") + path, modelType,
                   QStringLiteral("ERROR!!! the AI model file is missing, no AI adjustment is applied: ") + path,
                   QStringLiteral("The %1 model could not be loaded: its file \"%2\" is missing from the model folder "
                                  "%3.")
                       .arg(modelName(modelType), QFileInfo(path).fileName(), QFileInfo(path).absolutePath()));
        return false;
    }
    qDebug() << "File exists in tgrc: " << path;
    // Each model has its own runner, so switching between the two does not unload either.
    TtfUtils* runner = modelType == 2 ? m_tfHDR : modelType == 1 ? m_tfHR : nullptr;
    if (!runner)
        return false;
    QElapsedTimer total;
    total.start();
    if (runner->isLoaded()) {
        qDebug() << "Model has alreday loaded before...";
    } else {
        QElapsedTimer setup;
        setup.start();
        if (!runner->setup(path)) {
            reportOnce(QStringLiteral("load ") + path, modelType,
                       QStringLiteral("ERROR!!!! model load FAILED - do nothing: ") + path,
                       QStringLiteral("The %1 model could not be loaded: its file \"%2\" is damaged or was made for "
                                      "another build of the program.")
                           .arg(modelName(modelType), QFileInfo(path).fileName()));
            return false;
        }
        qDebug() << "Model loaded - Setup time: " << setup.elapsed() / 1000.0;
        runner->setRange(0.0f, 1.0f);
    }

    qDebug() << "NN Tensorflow Operation Start";
    // Reduced first, then converted: the colour conversion then touches
    // 512 x 512 pixels instead of the whole photograph (the linear reduction
    // mixes at most neighbouring pixels, so the order barely matters).
    cv::Mat small;
    // The aspect ratio is not kept: 6000 x 4000 is squeezed about 11.7 times across and 7.8 times
    // down, and the enlargement stretches it back. An input already of this size is cloned because
    // the conversion below works in place.
    if (input.width() != 512 || input.height() != 512)
        cv::resize(input.mat(), small, cv::Size(512, 512), 0, 0, cv::INTER_LINEAR);
    else
        small = input.matClone();
    ImageIOManager::convertToSRGBImage(small);
    if (progress)
        progress->set(0.05f);
    QElapsedTimer step;
    step.start();
    cv::Mat result = runner->proc(small);
    // The network's share ends at 0.2; the enlargement, by far the longer stretch of the bar, has
    // the range up to 0.98.
    if (progress)
        progress->set(0.2f);
    qDebug() << "-- NN Inference time: " << step.elapsed() / 1000.0;
    if (result.empty()) {
        // A network that loaded but could not run leaves the image as it was.
        reportOnce(QStringLiteral("run ") + path, modelType,
                   QStringLiteral("ERROR!!! the AI model gave no result: ") + path,
                   QStringLiteral("The %1 model could not process this image.")
                       .arg(modelName(modelType)));
        return false;
    }
    // Undoes the sRGB conversion made for the network, so that the enlargement gets the result and
    // the input in the same colour space.
    ImageIOManager::convertToProPhotoImage(result);

    step.restart();
    // Filled at once by the enlargement: memory kept from the last image of
    // its size spares it a page fault for every 4 KiB.
    cv::Mat full = largeMat(input.height(), input.width(), input.mat().type());
    // Takes the original as well as the small result; full already has the input's size and type.
    procUPSampling(input.mat(), result, full, progress);
    qDebug() << "-- Upsampling time: " << step.elapsed() / 1000.0;
    // The one place where output is set, which lets networkResult recognise a failure by an empty
    // matrix.
    output = TSMat(full);
    qDebug() << "NN Operation End";
    qDebug() << "Total NN process time: " << total.elapsed() / 1000.0;
    if (progress)
        progress->set(0.98f);
    return true;
}
