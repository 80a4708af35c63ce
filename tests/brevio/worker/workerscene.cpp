/*
 * Drives Brevio effects through preview and output requests on a real processing thread, and keeps
 * what their worker received where a test can read it. The suite registers a factory function for
 * ProbeWorker, then starts one server; each test begins with cleared notes, an empty RAM cache and
 * fresh copies of the models. A test makes an effect, sends a request and waits for its one
 * answer, while the probe writes into the object behind probe() under that object's mutex. Log
 * lines take a second path, through a message handler that is installed for the length of a test.
 */
#include "workerscene.h"
#include "corvane/cacheram.h"
#include "server/serverscene.h"
#include "corvane/tefactory.h"
#include "core/testimages.h"
#include "corvane/timpserver.h"
#include "corvane/timpserverthread.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMutexLocker>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <opencv2/imgproc.hpp>

namespace brevtest {

namespace {

TEBaseWorker* makeProbeWorker(const QString& className, uint uid, uint parentUid)
{
    return new ProbeWorker(className, uid, parentUid);
}

// Guards g_log and g_logging, because Qt runs the message handler on whichever thread logs.
QMutex g_logMutex;
QStringList g_log;
bool g_logging = false;
QtMessageHandler g_previousHandler = nullptr;

void logHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        // The lock ends with this block, before the previous handler is called, so a handler that
        // logs again cannot block on it.
        QMutexLocker locker(&g_logMutex);
        if (g_logging)
            g_log.append(message);
    }
    // Warnings still reach the test's output; the worker's debug chatter does not.
    if (type != QtDebugMsg && g_previousHandler)
        g_previousHandler(type, context, message);
}

QList<QVariant> waitDone(Brevio* effect, const std::function<void()>& send)
{
    // The spy exists before the request is sent, so an answer that comes during send() is counted
    // too.
    QSignalSpy done(effect, &TEffect::procDone);
    send();
    if (!waitUntil([&] { return done.count() >= 1; }, 120000))
        return {};
    // Leaves 20 ms for a second answer to arrive, which the count below would then report.
    QTest::qWait(20);
    EXPECT_EQ(done.count(), 1) << "a request is answered exactly once";
    return done.first();
}

} // namespace

Probe& probe()
{
    static Probe p;
    return p;
}

TSMat ProbeWorker::preProcTSMat()
{
    // The base step runs before the lock is taken, so it is free to call overrides that take the
    // same mutex, such as fullSize().
    const TSMat result = BrevioWorker::preProcTSMat();
    QMutexLocker locker(&probe().mutex);
    probe().fullPreProced = fullPreProced();
    return result;
}

QSize ProbeWorker::fullSize()
{
    {
        QMutexLocker locker(&probe().mutex);
        // A default QSize is -1 x -1 and not valid, so an unset override falls through to the
        // worker's own size; 0 x 0 would count as set.
        if (probe().fullSize.isValid())
            return probe().fullSize;
    }
    return BrevioWorker::fullSize();
}

TSMat ProbeWorker::chainWhole(const TSMat& image, const TSMat& before)
{
    setAfterRawProcFullImageROI(before);
    // The qualified call goes past this class's procMat, so that override neither notes the image
    // nor fails it.
    return BrevioWorker::procMat(image);
}

bool ProbeWorker::note(const TSMat& input, const TSMat& before, int number)
{
    QMutexLocker locker(&probe().mutex);
    probe().chainInputs.append(input);
    probe().companions.append(before);
    // Whole images pass -1 and take their place in the list, which already includes this call.
    // With emptyFromCall 2 the first image gets number 1 and passes, and the second gets 2 and
    // comes back empty.
    if (number < 0)
        number = probe().chainInputs.size();
    return probe().emptyFromCall > 0 && number >= probe().emptyFromCall;
}

TSMat ProbeWorker::procMat(const TSMat& image)
{
    if (note(image, roiImageAfterRawRoc(), -1))
        return TSMat();
    bool real = false;
    {
        QMutexLocker locker(&probe().mutex);
        // The flag is copied under the lock and used after it, so the mutex is not held while the
        // chain runs.
        real = probe().realChain;
    }
    if (real)
        return BrevioWorker::procMat(image);
    // A deep copy, so that later writes to the output leave the noted input as it was.
    TSMat out(image.mat().clone());
    out.copyMetaDataFrom(image, true);
    return out;
}

TSMat ProbeWorker::chainBlock(const TSMat& block, const TSMat& before, int index)
{
    // Blocks may run side by side, so the block's own index decides which one fails, not the order
    // of arrival; it counts from 0 and is raised by one to match.
    if (note(block, before, index + 1))
        return TSMat();
    bool real = false;
    {
        QMutexLocker locker(&probe().mutex);
        real = probe().realChain;
    }
    if (real)
        return BrevioWorker::chainBlock(block, before, index);
    TSMat out(block.mat().clone());
    out.copyMetaDataFrom(block, true);
    return out;
}

LogCounter::LogCounter()
{
    QMutexLocker locker(&g_logMutex);
    g_log.clear();
    g_logging = true;
    // The lock is still held, so a thread that logs right after the switch waits in logHandler
    // until the previous handler is stored. Only one LogCounter may live at a time, or logHandler
    // would become its own previous handler.
    g_previousHandler = qInstallMessageHandler(logHandler);
}

LogCounter::~LogCounter()
{
    // The old handler goes back first; a message still inside logHandler is then either cleared
    // below or finds logging off.
    qInstallMessageHandler(g_previousHandler);
    QMutexLocker locker(&g_logMutex);
    g_logging = false;
    g_log.clear();
}

int LogCounter::count(const QString& start) const
{
    QMutexLocker locker(&g_logMutex);
    int n = 0;
    for (const QString& line : g_log)
        n += line.startsWith(start) ? 1 : 0;
    return n;
}

void LogCounter::clear()
{
    QMutexLocker locker(&g_logMutex);
    g_log.clear();
}

TImpServer* WorkerScene::s_server = nullptr;

void WorkerScene::SetUpTestSuite()
{
    if (s_server)
        return;
    // The probe stands in for the plug-in's worker before any effect exists.
    TEFactory::registerClass("Brevio", nullptr, &makeProbeWorker, QVariantMap(), false);
    s_server = vltest::ServerScene::start(QStringLiteral("Velmora Lumetra Brevio Worker Test"));
    ASSERT_NE(s_server, nullptr);
    ASSERT_TRUE(s_server->isReady()) << s_server->startError().toStdString();
    QDir().mkpath(vltest::ServerScene::folder() + "/tgrc");
}

void WorkerScene::SetUp()
{
    ASSERT_TRUE(s_server && s_server->isReady());
    probe().clear();
    CacheRAM::clear();
    // Every test starts with both default networks in the model cache folder.
    for (const QString& name : {QStringLiteral("Lumetra_HR.tz"), QStringLiteral("Lumetra_HDR.tz")}) {
        // QFile::copy does not overwrite, so a copy left by an earlier test has to go first.
        QFile::remove(tgrc(name));
        ASSERT_TRUE(QFile::copy(builtModel(name), tgrc(name)));
    }
    m_views = std::make_unique<Views>();
    m_log = std::make_unique<LogCounter>();
}

void WorkerScene::TearDown()
{
    m_log.reset();
    m_views.reset();
    // The views' reading context must go before the program's exit handlers.
    ReadingReceiver::releaseContext();
}

std::unique_ptr<Brevio> WorkerScene::makeEffect(const TSMat& input)
{
    auto effect = std::make_unique<Brevio>(nullptr);
    // ASSERT needs a function that returns void, so a time-out is recorded here and the effect is
    // returned all the same.
    EXPECT_TRUE(waitUntil([&] { return effect->isReady(); }));
    effect->setInputPreviewerUid(m_views->input.uid());
    effect->setPreviewerUid(m_views->preview.uid());
    effect->setPreviewRect(QRectF(0, 0, 1, 1));
    effect->setPreviewZoom(1.0f);
    effect->setInput(input);
    return effect;
}

QList<QVariant> WorkerScene::runPreview(Brevio* effect)
{
    return waitDone(effect, [effect] { effect->procPreview(true); });
}

QList<QVariant> WorkerScene::runOutput(Brevio* effect)
{
    return waitDone(effect, [effect] { effect->procOutput(QStringLiteral("-:SAVE_AS:-")); });
}

void WorkerScene::onWorker(Brevio* effect, const std::function<void(ProbeWorker*)>& fn)
{
    const uint uid = effect->uid();
    // The caller is held until the lambda ends, which is why it may capture by reference. Called
    // from the processing thread itself, this would deadlock.
    QMetaObject::invokeMethod(
        TImpServer::impThread(),
        [&] {
            auto* worker = qobject_cast<ProbeWorker*>(TEBaseWorker::ptr(uid));
            ASSERT_NE(worker, nullptr);
            fn(worker);
        },
        Qt::BlockingQueuedConnection);
}

QString WorkerScene::tgrc(const QString& fileName)
{
    return vltest::ServerScene::folder() + "/tgrc/" + fileName;
}

QString WorkerScene::builtModel(const QString& fileName)
{
    return QStringLiteral(BREVIO_MODEL_DIR) + "/" + fileName;
}

QStringList WorkerScene::aiCacheKeys()
{
    QMutexLocker locker(&CacheRAM::g_mutex);
    QStringList keys;
    for (const QString& key : CacheRAM::g_ramCache.keys())
        if (key.startsWith(QLatin1String("_Lumetra_preProcTSMat_")))
            keys.append(key);
    keys.sort();
    return keys;
}

TSMat photo16(const QString& name, int width, int height, int channels)
{
    cv::Mat m = vltest::loadPhoto(name, 3, CV_16U, 257.0);
    cv::Mat sized;
    cv::resize(m, sized, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    // The alpha runs along both axes and wraps at 65536: in row 0, x = 1 gives 977 and x = 68
    // gives 66436 - 65536 = 900.
    if (channels == 4) {
        cv::Mat alpha(height, width, CV_16UC1);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                alpha.at<ushort>(y, x) = ushort((x * 977 + y * 131) % 65536);
        cv::Mat rgba;
        cv::Mat planes[] = {sized, alpha};
        cv::merge(planes, 2, rgba);
        sized = rgba;
    }
    TSMat image(sized);
    image.setName(name);
    image.setProperty("fullPath", "/photos/" + name);
    return image;
}

double maxDiff(const cv::Mat& a, const cv::Mat& b)
{
    // cv::norm throws on images that do not match; a huge difference fails the test's limit
    // instead.
    if (a.size() != b.size() || a.type() != b.type())
        return 1e9;
    return cv::norm(a, b, cv::NORM_INF);
}

double meanDiff(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return 1e9;
    // The L1 norm adds up all channels, so it is divided by pixels times channels: one value off
    // by 6 in two RGB pixels gives 6 / 6 = 1.
    return cv::norm(a, b, cv::NORM_L1) / (double(a.total()) * a.channels());
}

} // namespace brevtest
