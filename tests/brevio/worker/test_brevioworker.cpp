// The AI step, the guided upsampling and the full-size blocks of the AI
// adjustment's worker, run through the effect on the real processing thread.
#include "Brevio/brevioparams.h"
#include "corvane/cacheram.h"
#include "corvane/tprocessingengine.h"
#include "Brevio/parallelalphablend.h"
#include "corvane/timpserver.h"
#include "breviotest/refinementref.h"
#include "core/testimages.h"
#include "workerscene.h"
#include "core/sanitizer.h"
#include "corvane/tworkerprogress.h"
#include <QtCore/QFile>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <iostream>
#include <malloc.h>
#include <sys/resource.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc.hpp>

using namespace brevtest;

namespace {

cv::Mat alphaOf(const cv::Mat& rgba)
{
    cv::Mat a;
    cv::extractChannel(rgba, a, 3);
    return a;
}

cv::Mat colourOf(const cv::Mat& image)
{
    if (image.channels() == 3)
        return image;
    cv::Mat rgb;
    cv::cvtColor(image, rgb, cv::COLOR_RGBA2RGB);
    return rgb;
}

TSMat lastChainInput()
{
    QMutexLocker locker(&probe().mutex);
    return probe().chainInputs.isEmpty() ? TSMat() : probe().chainInputs.last();
}

TSMat fullPreProced()
{
    QMutexLocker locker(&probe().mutex);
    return probe().fullPreProced;
}

int chainCalls()
{
    QMutexLocker locker(&probe().mutex);
    return probe().chainInputs.size();
}

// A stand-in for a network result (the image at 512 x 512 with a tone and
// colour change) enlarged linearly to the image's size, as the refinement
// receives it.
cv::Mat coarseOf(const cv::Mat& image)
{
    cv::Mat small;
    cv::resize(image, small, cv::Size(512, 512), 0, 0, cv::INTER_AREA);
    cv::Mat f;
    small.convertTo(f, CV_32F, 1.0 / 65535.0);
    cv::pow(f, 0.7, f);
    cv::multiply(f, cv::Scalar(0.95, 1.0, 1.1), f);
    cv::Mat out;
    f.convertTo(out, CV_16U, 65535.0);
    cv::resize(out, out, image.size(), 0, 0, cv::INTER_LINEAR);
    return out;
}

} // namespace

// ------------------------------------------------------------ keys and geometry

TEST(BrevioWorkerKeys, CacheKeysAndModelPathsAreGolden)
{
    const uint hm = BrevioWorker::networkHash(12345, 1);
    EXPECT_EQ(hm, 1829232745u);
    EXPECT_EQ(BrevioWorker::networkHash(12345, 2), 1829529074u);
    EXPECT_EQ(BrevioWorker::strengthHash(hm, 0.3f), 355491311u);
    // 0.5 and 0.505 share one fade; a strength above 1 counts as 1 (100).
    EXPECT_EQ(BrevioWorker::strengthHash(hm, 0.5f), 2347593663u);
    EXPECT_EQ(BrevioWorker::strengthHash(hm, 0.505f), 2347593663u);
    EXPECT_EQ(BrevioWorker::strengthHash(hm, 0.0f), BrevioWorker::strengthHash(hm, -0.4f));
    EXPECT_EQ(BrevioWorker::cacheKey(hm), QString("_Lumetra_preProcTSMat_1829232745"));

    const struct
    {
        int type, kind;
        const char* file;
    } paths[] = {{1, 1, "Lumetra_HR.tz"}, {2, 1, "Lumetra_HDR.tz"}, {0, 1, "Lumetra_HR.tz"},
                 {7, 2, "Lumetra_HR.pb"}, {2, 3, "Lumetra_HDR.bin"}};
    for (const auto& p : paths)
        EXPECT_TRUE(BrevioWorker::modelFilePath(p.type, p.kind).endsWith(QString("/") + p.file)) << p.file;
}

TEST(BrevioWorkerKeys, BlockSidesOverlapsAndCounts)
{
    const struct
    {
        int procBlockSize, limit, side;
    } sides[] = {{0, 8192, 1344}, {1, 8192, 1248}, {2, 8192, 1024}, {5, 8192, 1024},
                 {1, 1000, 256},  {0, 0, 256},     {1, 2900, 416}};
    const int overlaps8192[] = {201, 187, 153};
    for (const auto& s : sides) {
        const QSize b = BrevioWorker::calBlockSize(s.procBlockSize, s.limit);
        EXPECT_EQ(b, QSize(s.side, s.side)) << s.procBlockSize << " " << s.limit;
        const int overlap = std::max(56, int(0.15 * b.width()));
        if (s.limit == 8192 && s.procBlockSize < 3) {
            EXPECT_EQ(overlap, overlaps8192[s.procBlockSize]);
        }
    }

    const struct
    {
        QSize image;
        int overlap;
        QSize blocks, overshoot;
    } counts[] = {
        {{3000, 2000}, 187, {3, 2}, {1232, 884}}, {{1536, 1536}, 187, {1, 1}, {0, 0}},
        {{1537, 1000}, 187, {2, 1}, {1347, 536}}, {{1537, 1000}, 56, {2, 1}, {1478, 536}},
        {{0, 0}, 56, {0, 0}, {0, 0}},             {{100, 5000}, 56, {1, 4}, {1436, 973}},
    };
    for (const auto& c : counts) {
        QSize overshoot(-7, -7);
        EXPECT_EQ(BrevioWorker::calNumBlocks(c.image, overshoot, QSize(1536, 1536), c.overlap), c.blocks)
            << c.image.width() << "x" << c.image.height();
        EXPECT_EQ(overshoot, c.overshoot) << c.image.width() << "x" << c.image.height();
    }
}

// ------------------------------------------------------------------ the AI step

TEST_F(WorkerScene, StrengthFadesRunTheNetworkOnceAndBlendOncePerPercent)
{
    const TSMat input = photo16("coffee.png", 600, 400);
    auto effect = makeEffect(input);
    effect->setmodelType(1);
    effect->setaistrength(0.3f);
    for (int i = 0; i < 2; ++i) {
        const QList<QVariant> done = runPreview(effect.get());
        ASSERT_EQ(done.size(), 3);
        EXPECT_TRUE(done[1].toBool()) << done[2].toString().toStdString();
    }
    EXPECT_EQ(m_log->count("!!!!! CPU"), 1) << "one network run";
    EXPECT_EQ(m_log->count("  Found cached preProcTSMat"), 1);
    EXPECT_EQ(m_log->count("==================== aistrength"), 2);
    EXPECT_EQ(m_log->count("...Found cached one..."), 1) << "one blend, then the cached fade";

    // The entries lie under the keys of the pre-processed image's uid.
    const uint hm = BrevioWorker::networkHash(fullPreProced().uid(), 1);
    const uint hf = BrevioWorker::strengthHash(hm, 0.3f);
    QStringList expected = {BrevioWorker::cacheKey(hm), BrevioWorker::cacheKey(hf)};
    expected.sort();
    EXPECT_EQ(aiCacheKeys(), expected);
    const TSMat network = CacheRAM::getTSMat(BrevioWorker::cacheKey(hm));
    const TSMat faded = CacheRAM::getTSMat(BrevioWorker::cacheKey(hf));
    EXPECT_EQ(network.uid(), hm);
    EXPECT_EQ(faded.uid(), hf);
    // The chain received the fade of the network result and the input, exactly.
    const cv::Mat blend = ParallelAlphaBlend::blend(network.mat(), input.mat(), 0.3f);
    EXPECT_EQ(maxDiff(lastChainInput().mat(), blend), 0.0);
    EXPECT_EQ(maxDiff(faded.mat(), blend), 0.0);
    EXPECT_GT(meanDiff(network.mat(), input.mat()), 300.0) << "the network changed the picture";

    // 0.5 blends once more; 0.505 finds that fade.
    effect->setaistrength(0.5f);
    runPreview(effect.get());
    effect->setaistrength(0.505f);
    runPreview(effect.get());
    EXPECT_EQ(m_log->count("!!!!! CPU"), 1);
    EXPECT_EQ(m_log->count("...Found cached one..."), 2);
    EXPECT_EQ(aiCacheKeys().size(), 3);

    // Full strength is the network result itself.
    effect->setaistrength(1.0f);
    runPreview(effect.get());
    EXPECT_EQ(maxDiff(lastChainInput().mat(), network.mat()), 0.0);
}

TEST_F(WorkerScene, NoNetworkTouchesNeitherRunnerNorCache)
{
    const TSMat input = photo16("chelsea.png", 451, 300);
    auto effect = makeEffect(input);
    // 0 is "no network"; the interface never sets other values, which act as 0.
    for (int type : {0, 3, -1}) {
        effect->setmodelType(type);
        const QList<QVariant> done = runPreview(effect.get());
        ASSERT_EQ(done.size(), 3);
        EXPECT_TRUE(done[1].toBool());
        EXPECT_EQ(maxDiff(lastChainInput().mat(), input.mat()), 0.0) << type;
    }
    EXPECT_EQ(m_log->count("Model file:"), 0);
    EXPECT_EQ(m_log->count("!!!!! CPU"), 0);
    EXPECT_TRUE(aiCacheKeys().isEmpty());
}

TEST_F(WorkerScene, AlphaComesBackExactly)
{
    // One chain call and two blocks; the network and a fade in both.
    for (QSize size : {QSize(600, 400), QSize(1537, 600)}) {
        probe().clear();
        CacheRAM::clear();
        const TSMat input = photo16("rocket.jpg", size.width(), size.height(), 4);
        auto effect = makeEffect(input);
        effect->setmodelType(2);
        effect->setaistrength(0.6f);
        const QList<QVariant> done = runOutput(effect.get());
        ASSERT_EQ(done.size(), 3);
        ASSERT_TRUE(done[1].toBool()) << done[2].toString().toStdString();
        const TSMat out = effect->output();
        ASSERT_EQ(out.channels(), 4);
        EXPECT_EQ(maxDiff(alphaOf(out.mat()), alphaOf(input.mat())), 0.0) << size.width();
        EXPECT_GT(meanDiff(colourOf(out.mat()), colourOf(input.mat())), 100.0) << size.width();
        // The chain only ever sees colour.
        QMutexLocker locker(&probe().mutex);
        for (const TSMat& block : probe().chainInputs)
            EXPECT_EQ(block.channels(), 3);
    }
}

TEST_F(WorkerScene, MissingModelLeavesTheImageAndOneCopiedInLaterIsUsed)
{
    QFile::remove(tgrc("Lumetra_HDR.tz"));
    const TSMat input = photo16("astronaut.png", 512, 512);
    auto effect = makeEffect(input);
    QSignalSpy errors(effect.get(), &TEffect::error);
    effect->setmodelType(2);
    for (int i = 0; i < 2; ++i) {
        const QList<QVariant> done = runPreview(effect.get());
        ASSERT_EQ(done.size(), 3);
        EXPECT_TRUE(done[1].toBool());
        EXPECT_EQ(maxDiff(lastChainInput().mat(), input.mat()), 0.0);
    }
    EXPECT_EQ(m_log->count("WARNING::::::File not exists in tgrc"), 2) << "looked for on every request";
    QTest::qWait(20);
    ASSERT_EQ(errors.count(), 1) << "reported once";
    const QString message = errors.first()[0].toString();
    EXPECT_TRUE(message.startsWith("The HDR Style model could not be loaded: its file \"Lumetra_HDR.tz\" is missing"))
        << message.toStdString();
    EXPECT_EQ(errors.first()[1].toInt(), int(Brevio::HDR)) << "the model that failed";
    EXPECT_TRUE(aiCacheKeys().isEmpty());

    ASSERT_TRUE(QFile::copy(builtModel("Lumetra_HDR.tz"), tgrc("Lumetra_HDR.tz")));
    runPreview(effect.get());
    EXPECT_GT(meanDiff(lastChainInput().mat(), input.mat()), 300.0);
    EXPECT_EQ(aiCacheKeys().size(), 1);
    EXPECT_EQ(errors.count(), 1);
}

TEST_F(WorkerScene, BrokenModelLeavesTheImageAndIsReportedOnce)
{
    QFile broken(tgrc("Lumetra_HR.tz"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write(QByteArray(4096, 'x'));
    broken.close();
    const TSMat input = photo16("chelsea.png", 451, 300);
    auto effect = makeEffect(input);
    QSignalSpy errors(effect.get(), &TEffect::error);
    effect->setmodelType(1);
    effect->setaistrength(0.4f);
    for (int i = 0; i < 2; ++i) {
        const QList<QVariant> done = runPreview(effect.get());
        ASSERT_EQ(done.size(), 3);
        EXPECT_TRUE(done[1].toBool());
        EXPECT_EQ(maxDiff(lastChainInput().mat(), input.mat()), 0.0);
    }
    QTest::qWait(20);
    ASSERT_EQ(errors.count(), 1);
    const QString message = errors.first()[0].toString();
    EXPECT_TRUE(message.startsWith("The Standard model could not be loaded: its file \"Lumetra_HR.tz\" is damaged"))
        << message.toStdString();
    EXPECT_TRUE(aiCacheKeys().isEmpty());

    // "Off" in between (as the interface sets it on the report): choosing the
    // model again is told again.
    effect->setmodelType(0);
    runPreview(effect.get());
    effect->setmodelType(1);
    runPreview(effect.get());
    QTest::qWait(20);
    EXPECT_EQ(errors.count(), 2);
}

// ------------------------------------------------------------ guided upsampling

TEST_F(WorkerScene, GpuRefinementMatchesTheCpuReference)
{
    const TSMat guide = photo16("motorcycle_left.png", 741, 500);
    const cv::Mat coarse = coarseOf(guide.mat());
    auto effect = makeEffect(guide);
    probe().fullSize = QSize(741, 500);
    cv::Mat gpu(guide.mat().size(), CV_16UC3, cv::Scalar::all(0));
    bool ok = false;
    onWorker(effect.get(), [&](ProbeWorker* w) { ok = w->procUPSamplingGLUnit(guide.mat(), coarse, gpu); });
    ASSERT_TRUE(ok);
    const cv::Mat cpu = vltest::refinementReference(guide.mat(), coarse, QSize(741, 500));
    const double mean = meanDiff(gpu, cpu) / 65535.0;
    cv::Mat diff;
    cv::absdiff(gpu, cpu, diff);
    diff = diff.reshape(1);
    cv::Mat sorted;
    cv::sort(diff.reshape(1, 1), sorted, cv::SORT_ASCENDING);
    const double p99 = sorted.at<ushort>(0, int(sorted.cols * 0.99)) / 65535.0;
    std::cout << "GPU against CPU refinement: mean " << mean << ", 99th percentile " << p99 << std::endl;
    // The GPU filter gathers its statistics on a reduced grid and blurs a
    // decimated image: close to the exact reference, not equal.
    EXPECT_LT(mean, 0.003);
    EXPECT_LT(p99, 0.015);
    // The refinement follows the network's tone, not the linear enlargement's blur.
    EXPECT_LT(meanDiff(gpu, coarse) / 65535.0, 0.05);

    // Mismatched sizes leave the output alone.
    cv::Mat untouched(guide.mat().size(), CV_16UC3, cv::Scalar::all(7));
    cv::Mat smaller = coarse(cv::Rect(0, 0, 700, 500)).clone();
    onWorker(effect.get(), [&](ProbeWorker* w) { ok = w->procUPSamplingGLUnit(guide.mat(), smaller, untouched); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(cv::countNonZero(untouched.reshape(1) != 7), 0);
}

TEST_F(WorkerScene, CpuRefinementAgreesWithTheGpu)
{
    // The CPU road's refinement against the GPU's on the same guide and
    // network result: a whole preview block, a save that does not divide
    // evenly and a 24-megapixel save, in 8-bit levels.
    const struct
    {
        const char* photo;
        QSize size;
    } cases[] = {{"motorcycle_left.png", {741, 500}}, {"hubble_deep_field.jpg", {1537, 1001}},
                 {"retina.jpg", {6000, 4000}}};
    for (const auto& c : cases) {
        const TSMat guide = photo16(c.photo, c.size.width(), c.size.height());
        const cv::Mat coarse = coarseOf(guide.mat());
        auto effect = makeEffect(guide);
        probe().fullSize = c.size;
        cv::Mat gpu, cpu;
        // The refinement writes where the enlargement is, as the worker runs it.
        cv::Mat inPlace = coarse.clone();
        bool gpuOk = false, cpuOk = false, inPlaceOk = false;
        onWorker(effect.get(), [&](ProbeWorker* w) {
            gpuOk = w->procUPSamplingGLUnit(guide.mat(), coarse, gpu);
            cpuOk = w->procUPSamplingCPUUnit(guide.mat(), coarse, cpu);
            inPlaceOk = w->procUPSamplingCPUUnit(guide.mat(), inPlace, inPlace);
        });
        ASSERT_TRUE(gpuOk && cpuOk && inPlaceOk) << c.photo;
        EXPECT_EQ(vltest::maxAbsDiff(inPlace, cpu), 0.0) << c.photo;
        const vltest::Agreement a = vltest::agreement8(cpu, gpu);
        std::cout << "CPU against GPU refinement, " << c.photo << " " << c.size.width() << "x" << c.size.height()
                  << ": mean " << a.meanLevels << ", max " << a.maxLevels << " (8-bit levels)" << std::endl;
        // Measured: mean below 0.01, largest 0.1 level.
        EXPECT_LE(a.meanLevels, 0.05) << c.photo;
        EXPECT_LE(a.maxLevels, 1.0) << c.photo;
        EXPECT_GT(vltest::agreement8(cpu, coarse).meanLevels, 0.2) << "the refinement changes the enlargement";
    }
    // Mismatched sizes leave the output alone, as on the GPU.
    const TSMat guide = photo16("coffee.png", 600, 400);
    auto effect = makeEffect(guide);
    cv::Mat untouched(guide.mat().size(), CV_16UC3, cv::Scalar::all(7));
    const cv::Mat smaller = coarseOf(guide.mat())(cv::Rect(0, 0, 500, 400)).clone();
    bool ok = true;
    onWorker(effect.get(), [&](ProbeWorker* w) { ok = w->procUPSamplingCPUUnit(guide.mat(), smaller, untouched); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(cv::countNonZero(untouched.reshape(1) != 7), 0);
}

TEST_F(WorkerScene, BlockRefinementIsCloseToTheWholeImage)
{
    const TSMat guide = photo16("retina.jpg", 1600, 1000);
    const cv::Mat coarse = coarseOf(guide.mat());
    auto effect = makeEffect(guide);
    probe().fullSize = QSize(1600, 1000);
    cv::Mat whole(guide.mat().size(), CV_16UC3), blocks(guide.mat().size(), CV_16UC3);
    onWorker(effect.get(), [&](ProbeWorker* w) {
        w->procUPSamplingGLUnit(guide.mat(), coarse, whole);
        w->doBlockProcessingGLUnit(guide.mat(), coarse, blocks, nullptr, QSize(1536, 1536));
    });
    const double mean = meanDiff(whole, blocks) / 65535.0;
    const double worst = maxDiff(whole, blocks) / 65535.0;
    std::cout << "blocks against whole refinement (1600x1000, 1536 blocks): mean " << mean << ", max " << worst
              << std::endl;
    RecordProperty("block_vs_whole_mean", std::to_string(mean));
    RecordProperty("block_vs_whole_max", std::to_string(worst));
    EXPECT_LT(mean, 0.005);
}

TEST_F(WorkerScene, RefinementBlocksAfterTheFirstTakeNoFreshMemory)
{
    // Each block of the refinement takes the same working matrices again:
    // after the first block they come from memory the heap kept, not from
    // fresh pages (a fault per 4 KiB). The output and its sums are kept from
    // a first run, so the second one's blocks fault in nothing new.
    if (vltest::kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer's allocator keeps freed memory in quarantine";
    // The heap as the C library starts it, giving back what is freed (an
    // earlier loop of this process may have left it keeping more); after
    // the test, as such a loop leaves it.
    struct FreshHeap
    {
        FreshHeap()
        {
            mallopt(M_MMAP_THRESHOLD, 128 * 1024);
            mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        }
        ~FreshHeap()
        {
            mallopt(M_MMAP_THRESHOLD, 32 << 20);
            mallopt(M_TRIM_THRESHOLD, 64 << 20);
        }
    } fresh;
    const TSMat guide = photo16("motorcycle_left.png", 4600, 1500);
    const cv::Mat coarse = coarseOf(guide.mat());
    auto effect = makeEffect(guide);
    probe().fullSize = QSize(4600, 1500);
    std::vector<long> faults; // after each block
    TWorkerProgress progress;
    QObject::connect(&progress, &TWorkerProgress::progressChanged, &progress, [&](float) {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        faults.push_back(u.ru_minflt);
    }, Qt::DirectConnection);
    for (int run = 0; run < 2; ++run) {
        faults.clear();
        cv::Mat out(guide.mat().size(), CV_16UC3);
        onWorker(effect.get(), [&](ProbeWorker* w) {
            w->doBlockProcessingGLUnit(guide.mat(), coarse, out, &progress, QSize(1536, 1536));
        });
    }
    ASSERT_GE(faults.size(), 4u) << "a refinement in four blocks or more";
    // A block of 1536 x 1536 holds about 14 MB of working memory (3,500 pages).
    EXPECT_LT(faults.back() - faults.front(), 1000) << faults.size() - 1 << " blocks after the first";
}

TEST_F(WorkerScene, SavesRefineAlikeAndReuseOnlyTheSameRefinement)
{
    // Up to 1536 a preview refines in one block, as a save does: one run.
    {
        auto effect = makeEffect(photo16("coffee.png", 600, 400));
        effect->setmodelType(1);
        runPreview(effect.get());
        runOutput(effect.get());
        EXPECT_EQ(m_log->count("!!!!! CPU"), 1);
    }
    // Larger previews refine in blocks, a save that fits the GPU at once:
    // the save runs again, and two saves give the same picture.
    ASSERT_GT(TImpServer::glMaxTextureSize(), 1600);
    m_log->clear();
    CacheRAM::clear();
    auto effect = makeEffect(photo16("hubble_deep_field.jpg", 1600, 1000));
    effect->setmodelType(1);
    effect->setaistrength(0.7f);
    runPreview(effect.get());
    EXPECT_EQ(m_log->count("!!!!! CPU"), 1);
    ASSERT_TRUE(runOutput(effect.get()).value(1).toBool());
    const TSMat first = effect->output();
    ASSERT_TRUE(runOutput(effect.get()).value(1).toBool());
    const TSMat second = effect->output();
    EXPECT_EQ(m_log->count("!!!!! CPU"), 2);
    EXPECT_EQ(maxDiff(first.mat(), second.mat()), 0.0);
}

// ------------------------------------------------------------ full-size blocks

TEST_F(WorkerScene, FullSizeOutputGoesInBlocksAboveOneBlock)
{
    const struct
    {
        QSize size;
        int calls;
    } cases[] = {{{1536, 1536}, 1}, {{1537, 1000}, 2}};
    for (const auto& c : cases) {
        probe().clear();
        const TSMat input = photo16("hubble_deep_field.jpg", c.size.width(), c.size.height());
        auto effect = makeEffect(input);
        const QList<QVariant> done = runOutput(effect.get());
        ASSERT_EQ(done.size(), 3);
        ASSERT_TRUE(done[1].toBool()) << done[2].toString().toStdString();
        EXPECT_EQ(chainCalls(), c.calls) << c.size.width();
        // Without a network each block's companion is the block itself.
        {
            QMutexLocker locker(&probe().mutex);
            for (int i = 0; i < probe().chainInputs.size(); ++i)
                EXPECT_EQ(maxDiff(probe().chainInputs[i].mat(), probe().companions[i].mat()), 0.0) << i;
        }
        // A chain that changes nothing gives the input back, up to rounding in the overlaps.
        EXPECT_LE(maxDiff(effect->output().mat(), input.mat()), 1.0) << c.size.width();
    }
}

TEST_F(WorkerScene, PointwiseSettingsInBlocksEqualOnePass)
{
    // Settings whose stages look at one pixel at a time: blocks and their
    // overlaps cannot show, up to rounding where two blocks are merged.
    const TSMat input = photo16("motorcycle_left.png", 1537, 1000);
    auto effect = makeEffect(input);
    const QVariantMap settings = {{"brightness", 0.2}, {"contrast", 0.15}, {"saturation", 0.2},
                                  {"temperature", 0.3}, {"tint", -0.2},    {"hlSat", 0.4},
                                  {"sdSat", 0.3},       {"midPoint", 0.2}, {"opacity", 0.7}};
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        ASSERT_TRUE(effect->setProperty(it.key().toLatin1().constData(), it.value()));
    {
        QMutexLocker locker(&probe().mutex);
        probe().realChain = true;
    }
    const QList<QVariant> done = runOutput(effect.get());
    ASSERT_EQ(done.size(), 3);
    ASSERT_TRUE(done[1].toBool()) << done[2].toString().toStdString();
    EXPECT_EQ(chainCalls(), 2);
    const TSMat blocks = effect->output();
    TSMat whole;
    onWorker(effect.get(), [&](ProbeWorker* w) { whole = w->chainWhole(input, input); });
    ASSERT_FALSE(whole.isEmpty());
    EXPECT_GT(meanDiff(whole.mat(), input.mat()), 500.0) << "the settings change the picture";
    // On llvmpipe a pixel run through the GPU passes as part of a block can
    // differ by a few 16-bit steps from the same pixel in the whole image,
    // also away from the overlaps (measured: mean 0.15, largest 9).
    const double mean = meanDiff(blocks.mat(), whole.mat());
    const double worst = maxDiff(blocks.mat(), whole.mat());
    std::cout << "pointwise settings, blocks against one pass: mean " << mean << ", max " << worst
              << " (16-bit steps)" << std::endl;
    EXPECT_LT(mean, 0.5);
    EXPECT_LE(worst, 16.0);
}

TEST_F(WorkerScene, BlocksSideBySideGiveTheBitsOfOneAtATime)
{
    // The CPU road runs a save's blocks side by side, as many as the
    // parallel loops have threads, each block's stages on its own thread:
    // the picture is the one of blocks taken one at a time on one thread,
    // whether all blocks run at once or some are left for a later round.
    const TSMat input = photo16("motorcycle_left.png", 3400, 1000);
    auto effect = makeEffect(input);
    // Every stage of the chain on.
    const QVariantMap settings = {
        {BrevioParam::contrast_micro, 0.3}, {BrevioParam::contrast_medium, 0.5}, {BrevioParam::detailSmall, 0.4},
        {BrevioParam::dboostMedium, 0.2},   {BrevioParam::deblur, 0.2},          {BrevioParam::denoise, 0.3},
        {BrevioParam::saturation, 0.2},     {BrevioParam::hlSat, 0.4},           {BrevioParam::filmgrain_strength, 0.5},
        {BrevioParam::opacity, 0.9}};
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        ASSERT_TRUE(effect->setProperty(it.key().toLatin1().constData(), it.value())) << it.key().toStdString();
    {
        QMutexLocker locker(&probe().mutex);
        probe().realChain = true;
    }
    const int threads = cv::getNumThreads();
    std::vector<int> calls;
    auto save = [&](int withThreads) {
        probe().clear();
        {
            QMutexLocker locker(&probe().mutex);
            probe().realChain = true;
        }
        cv::setNumThreads(withThreads);
        const QList<QVariant> done = runOutput(effect.get());
        cv::setNumThreads(threads);
        EXPECT_EQ(done.value(1).toBool(), true) << done.value(2).toString().toStdString();
        calls.push_back(chainCalls());
        return effect->output().mat().clone();
    };
    const cv::Mat oneAtATime = save(1);
    ASSERT_FALSE(oneAtATime.empty());
    // The road is chosen with the processing thread's context.
    if (!TProcessingEngine::cpuRoad())
        GTEST_SKIP() << "the GPU road takes one block at a time";
    EXPECT_GT(meanDiff(oneAtATime, input.mat()), 500.0) << "the settings change the picture";
    for (int withThreads : {2, 3}) {
        const cv::Mat sideBySide = save(withThreads);
        ASSERT_EQ(sideBySide.size(), oneAtATime.size());
        EXPECT_EQ(maxDiff(sideBySide, oneAtATime), 0.0) << withThreads << " threads";
    }
    // Three blocks or more: with two threads a round of two and one left.
    EXPECT_GE(calls.front(), 3);
    EXPECT_EQ(calls, std::vector<int>(calls.size(), calls.front()));
}

TEST_F(WorkerScene, AnEmptyBlockEndsTheRequestWithItsMessage)
{
    const struct
    {
        QSize size;
        int emptyFrom;
        const char* message;
    } cases[] = {{{1537, 1000}, 2, "block 2 of 2"}, {{600, 400}, 1, "could not be processed"}};
    for (const auto& c : cases) {
        probe().clear();
        {
            QMutexLocker locker(&probe().mutex);
            probe().emptyFromCall = c.emptyFrom;
        }
        auto effect = makeEffect(photo16("coffee.png", c.size.width(), c.size.height()));
        const QList<QVariant> done = runOutput(effect.get());
        ASSERT_EQ(done.size(), 3);
        EXPECT_FALSE(done[1].toBool());
        EXPECT_TRUE(done[2].toString().contains(c.message)) << done[2].toString().toStdString();
        EXPECT_TRUE(effect->output().isEmpty());
    }
}

// ------------------------------------------------------------ preset thumbnails

// A preset's thumbnail shows what applying the preset gives: its opacity fades
// the network's look against the image before the AI step, not against the
// AI-adjusted thumbnail (at opacity 0 the applied preset shows no AI look).
TEST_F(WorkerScene, PresetThumbnailsFadeLikeTheAppliedPreset)
{
    const TSMat input = photo16("coffee.png", 600, 400);
    for (float opacity : {0.0f, 0.5f}) {
        SCOPED_TRACE(opacity);
        probe().clear();
        CacheRAM::clear();
        {
            QMutexLocker locker(&probe().mutex);
            probe().realChain = true;
        }
        auto effect = makeEffect(input);
        effect->setIsProcPresetActive(true);
        QVariantMap preset = effect->getPreset();
        preset.insert(QStringLiteral("modelType"), 1);
        preset.insert(QStringLiteral("opacity"), opacity);
        QSignalSpy thumbs(effect.get(), &TEffect::presetImage);
        ASSERT_TRUE(effect->procPreset(QStringLiteral("preset-1"), preset).isEmpty());
        ASSERT_TRUE(waitUntil([&] { return thumbs.count() >= 1; }, 120000));
        const TSMat thumb = thumbs.first()[1].value<TSMat>();
        ASSERT_FALSE(thumb.isEmpty());

        effect->setmodelType(1);
        effect->setopacity(opacity);
        const QList<QVariant> done = runOutput(effect.get());
        ASSERT_EQ(done.size(), 3);
        ASSERT_TRUE(done[1].toBool()) << done[2].toString().toStdString();
        const TSMat applied = effect->output();
        ASSERT_EQ(applied.size(), input.size());
        EXPECT_GT(meanDiff(applied.mat(), input.mat()), opacity > 0 ? 300.0 : -1.0) << "the look shows at 0.5";

        // The applied preset and the input brought to the thumbnail's size as
        // thumbnails are made.
        const cv::Mat small = TSMat(applied.mat()).resize(0, thumb.width(), thumb.height()).mat();
        const cv::Mat original = TSMat(input.mat()).resize(0, thumb.width(), thumb.height()).mat();
        const double toApplied = meanDiff(thumb.mat(), small);
        const double lookShown = meanDiff(small, original);
        std::cout << "opacity " << opacity << ": thumbnail to applied " << toApplied << ", applied to original "
                  << lookShown << std::endl;
        if (opacity == 0) {
            EXPECT_EQ(maxDiff(thumb.mat(), original), 0.0) << "no AI look at all, as applied";
        } else {
            EXPECT_LT(toApplied, lookShown / 10) << "the thumbnail agrees with the applied preset";
        }
    }
}
