/*
 * Supplies the probe workers, the effects that drive them and the fixture that the region tests
 * share. A request leaves an effect, a worker built by one of the registered factory functions
 * runs it, and the worker's overridden hooks copy what they are given into the single probe()
 * record. That record is written on the processing thread and read by the tests, so its mutex
 * guards the writes here. The tests send through waitDone(), which returns the arguments of
 * procDone, and look at the notes afterwards. SetUp() clears the record, so notes never carry over
 * from one test to the next.
 */
#include "regionscene.h"
#include "server/serverscene.h"
#include "corvane/glimfilters/matblockprocessing.h"
#include "corvane/tefactory.h"
#include "core/testimages.h"
#include "corvane/timpserver.h"
#include "corvane/tworkerprogress.h"
#include <QtCore/QMutexLocker>
#include <QtTest/QTest>
#include <opencv2/imgproc.hpp>

namespace regiontest {

namespace {

// Each 16-bit value v becomes 65535 - v, so 1000 turns into 64535. The result is built from bare
// pixels, so the scale has to be copied by hand; the views' scale is checked on inverted pictures.
TSMat negative(const TSMat& image)
{
    cv::Mat out;
    cv::subtract(cv::Scalar::all(65535), image.mat(), out);
    TSMat result(out);
    result.setScale(image.scale());
    return result;
}

// Notes what the worker's hooks receive; "script" picks what they return.
TSMat probeProcMat(const TEBaseWorker* worker, const TSMat& image, const TSMat& companion)
{
    {
        QMutexLocker locker(&probe().mutex);
        probe().procMatArgs.append(image);
        probe().companions.append(companion);
    }
    // A script that matches no branch below hands the image back unchanged, which lets tests
    // compare output and input exactly. "half" also ends there, because it acts in preProcTSMat().
    const QString script = worker->paramValue(QStringLiteral("script")).toString();
    if (script == QLatin1String("empty"))
        return TSMat();
    // Integer division drops an odd pixel, so 5 x 5 gives 2 x 2. The clone gives the smaller image
    // its own pixels instead of a view into the argument.
    if (script == QLatin1String("shrink"))
        return TSMat(image.mat()(cv::Rect(0, 0, image.width() / 2, image.height() / 2)).clone());
    if (script == QLatin1String("invert") || script == QLatin1String("blocks"))
        return negative(image);
    return image;
}

// Runs on whichever thread emits the signal, hence the lock.
void noteThumbnail(const TSMat& thumb)
{
    QMutexLocker locker(&probe().mutex);
    probe().thumbnails.append(thumb);
}

TSMat companionOf(const TEffectROIMatWorker* worker)
{
    return worker->roiImageAfterRawRoc();
}

// The overload is picked at compile time from the worker's base class. The empty entry for this
// kind of worker keeps companions and procMatArgs in step, so equal indexes belong to the same
// procMat call.
TSMat companionOf(const TEffectROIWorker*)
{
    return TSMat();
}

// Either region worker with its pre-processing, thumbnails and procMat noted.
template <typename Base>
class ProbeWorker : public Base
{
public:
    ProbeWorker(const QString& className, uint uid, uint parentUid) : Base(className, uid, parentUid)
    {
        // A direct connection runs the function inside the emit, so the thumbnail is noted before
        // the worker goes on and no event loop is needed.
        QObject::connect(this, &TEffectWorker::outThumbChanged, this, &noteThumbnail, Qt::DirectConnection);
    }

    TSMat preProcTSMat() override
    {
        TSMat corrected = Base::preProcTSMat();
        // As a plug-in's own pre-processing reports its progress.
        this->progress()->set(0.5f);
        // An empty result from the base is passed on as it is, since there is nothing to resize.
        if (this->paramValue(QStringLiteral("script")).toString() == QLatin1String("half") && !corrected.isEmpty()) {
            TSMat half = corrected.resize(0.5);
            // The key is derived from the factor and the corrected image's key, so the same input
            // gives the same key again while the half-size image never shares the key set on the
            // full one.
            half.setUid(TUid::hash(0.5f, corrected.uid()));
            corrected = half;
        }
        // Locked only after the base's work, and the note holds the image as handed on, halved or
        // not. The context test derives its expected key from this entry.
        QMutexLocker locker(&probe().mutex);
        probe().preprocessed.append(corrected);
        return corrected;
    }

protected:
    TSMat procMat(const TSMat& image) override { return probeProcMat(this, image, companionOf(this)); }
};

class ProbeMatWorker : public ProbeWorker<TEffectROIMatWorker>
{
public:
    using ProbeWorker::ProbeWorker;

    // Counts the query and returns the base class's answer untouched, so counting does not alter
    // the size in use.
    QSize blockSize() override
    {
        QMutexLocker locker(&probe().mutex);
        ++probe().blockSizeCalls;
        return TEffectROIMatWorker::blockSize();
    }

    TSMat doBlockProcessing(TSMat input, QSize size) override
    {
        {
            // The inner scope releases the mutex before any processing, because procMat() locks
            // the same mutex again on this thread.
            QMutexLocker locker(&probe().mutex);
            ++probe().doBlockCalls;
            probe().doBlockInput = input;
            probe().doBlockSize = size;
        }
        if (paramValue(QStringLiteral("script")).toString() != QLatin1String("blocks"))
            return TEffectROIMatWorker::doBlockProcessing(input, size);
        MatBlockProcessing blocks(input.mat(), size, 64, 8, 1, MatBlockProcessing::MERGE_WEIGHTED,
                                  MatBlockProcessing::EXTENSION_REFLECT);
        bool more = true;
        // The first block is fetched without a check; after that doneBlock() takes each result and
        // tells whether another block follows. Every pass goes through procMat(), so procMatArgs
        // gains one entry per block.
        while (more) {
            const TSMat block(blocks.getBlock());
            // Has to come before procMat(), which reads the companion image while it runs.
            setAfterRawProcFullImageROI(block);
            more = blocks.doneBlock(procMat(block).mat());
        }
        return TSMat(blocks.output());
    }
};

TEBaseWorker* makeMatWorker(const QString& className, uint uid, uint parentUid)
{
    return new ProbeMatWorker(className, uid, parentUid);
}

TEBaseWorker* makeContextWorker(const QString& className, uint uid, uint parentUid)
{
    return new ProbeWorker<TEffectROIWorker>(className, uid, parentUid);
}

// Starts from the effect's full state and then sets mode and tag, where insert() replaces entries
// of the same name. The mode is not checked here, so a test can send one that does not exist.
void sendNow(TEffect* effect, const QString& tag, const QString& mode,
             const std::function<void(const QString&, const QVariantMap&)>& proc)
{
    QVariantMap request = effect->getState();
    request.insert(QStringLiteral("procMode"), mode);
    request.insert(QStringLiteral("reqTag"), tag);
    proc(tag, request);
}

} // namespace

Probe& probe()
{
    // Built on the first call, and C++ guarantees that this happens once even if two threads
    // arrive together. The fields still need the mutex.
    static Probe p;
    return p;
}

ProbeMatEffect::ProbeMatEffect() : TEffectROIMat(QStringLiteral("ProbeMatEffect"), 100)
{
    // These names have to match the strings used by the accessors in the header and by the
    // workers' paramValue() calls.
    defineParam("script", QString(), true);
    defineParam("distortion", 0.0f, true);
    defineParam("pvertical", 0.0f, true);
    defineParam("autoCorrection", false, true);
    finalizeConstructor();
}

void ProbeMatEffect::send(const QString& tag, const QString& mode)
{
    sendNow(this, tag, mode, [this](const QString& t, const QVariantMap& m) { proc(t, m); });
}

ProbeContextEffect::ProbeContextEffect() : TEffectROI(QStringLiteral("ProbeContextEffect"), 100)
{
    defineParam("script", QString(), true);
    finalizeConstructor();
}

void ProbeContextEffect::send(const QString& tag, const QString& mode)
{
    sendNow(this, tag, mode, [this](const QString& t, const QVariantMap& m) { proc(t, m); });
}

void RegionScene::SetUpTestSuite()
{
    // The window outlives a single suite, so a later suite in the same process finds it and
    // neither registers the classes nor starts the server twice.
    if (vltest::ServerScene::window())
        return;
    TEFactory::registerClass("ProbeMatEffect", nullptr, &makeMatWorker, QVariantMap(), false);
    TEFactory::registerClass("ProbeContextEffect", nullptr, &makeContextWorker, QVariantMap(), false);
    TImpServer* server = vltest::ServerScene::start("Velmora Lumetra Region Test");
    ASSERT_NE(vltest::ServerScene::window(), nullptr);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->isReady()) << server->startError().toStdString();
}

void RegionScene::SetUp()
{
    // A fatal failure in SetUp() keeps the test body from running, so no test goes on without a
    // scene.
    ASSERT_NE(vltest::ServerScene::window(), nullptr);
    probe().clear();
}

QList<QVariant> RegionScene::waitDone(TEffect* effect, const std::function<void()>& send)
{
    // The spy is in place before the request goes out, so even an answer given at once is counted.
    QSignalSpy done(effect, &TEffect::procDone);
    send();
    // On a timeout the list is empty. Callers therefore use value(1), which then reads as false,
    // or check the size before using at().
    if (!waitUntil([&] { return done.count() >= 1; }))
        return {};
    // Anything else the request sent (textures, a second answer) arrives meanwhile.
    QTest::qWait(30);
    EXPECT_EQ(done.count(), 1) << "a request is answered exactly once";
    return done.first();
}

QList<QVariant> RegionScene::runPreview(TEffect* effect)
{
    return waitDone(effect, [effect] { effect->procPreview(); });
}

QList<QVariant> RegionScene::runOutput(TEffect* effect)
{
    return waitDone(effect, [effect] { effect->procOutput(QStringLiteral("-:APPLY:-")); });
}

QList<QVariant> RegionScene::runPreset(TEffect* effect)
{
    return waitDone(effect, [effect] { effect->procPreset(QStringLiteral("preset-1"), effect->getPreset()); });
}

TSMat photo16(const QString& name, int width, int height)
{
    // The factor 257 maps 8-bit onto the full 16-bit range, as 255 * 257 = 65535; to8() divides by
    // the same number.
    cv::Mat m = vltest::loadPhoto(name, 3, CV_16U, 257.0);
    cv::Mat sized;
    cv::resize(m, sized, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    TSMat image(sized);
    image.setName(name);
    image.setProperty("fullPath", "/photos/" + name);
    return image;
}

TSMat flat16(int width, int height, double level)
{
    // The level is a fraction of full range, so 0.5 means about half of 65535. cv::Mat takes rows
    // first, hence height before width.
    return TSMat(cv::Mat(height, width, CV_16UC3, cv::Scalar::all(level * 65535.0)));
}

cv::Mat rgbOf(const ReadingReceiver::Received& r)
{
    cv::Mat rgb;
    // cvtColor throws on an empty picture, so an empty read-back gives an empty result instead.
    if (!r.rgba.empty())
        cv::cvtColor(r.rgba, rgb, cv::COLOR_RGBA2RGB);
    return rgb;
}

cv::Mat to8(const cv::Mat& m16)
{
    cv::Mat out;
    // convertTo rounds and saturates, so 1000 / 257 = 3.89 becomes 4.
    m16.convertTo(out, CV_8U, 1.0 / 257.0);
    return out;
}

} // namespace regiontest
