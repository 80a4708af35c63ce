// Full-size output: the adjustment chain over overlapping blocks of the
// AI-adjusted image, each block faded against the same block of the image
// before the AI step; the alpha channel bypasses the chain.
#include "brevioworker.h"
#include "brevioworkerchain.h"
#include "corvane/cvutils.h"
#include "corvane/glimfilters/matblockprocessing.h"
#include "corvane/cacheram.h"
#include "corvane/tprocessingengine.h"
#include "corvane/tsfbo.h"
#include "corvane/tworkerprogress.h"
#include <QtCore/QDebug>
#include <QtCore/QElapsedTimer>
#include <opencv2/imgproc.hpp>

TSMat BrevioWorker::doBlockProcessing(TSMat input, QSize blockSize)
{
    if (input.width() <= 0 || input.height() <= 0)
        return TSMat();
    const int overlap = blockOverlap();
    QSize overshoot;
    const QSize numBlocks = calNumBlocks(input.size(), overshoot, blockSize, overlap);
    qDebug() << "Block processing Start";

    cv::Mat colour = input.mat();
    cv::Mat alpha;
    cv::Mat before = m_fullPreProced.mat();
    if (input.channels() == 4) {
        CvUtils::splitRgbAlpha(input.mat(), colour, alpha);
        if (before.channels() == 4) {
            cv::Mat dropped;
            CvUtils::splitRgbAlpha(m_fullPreProced.mat(), before, dropped);
        }
    }
    // The blocks are merged in 16 bits, whatever the input's depth.
    if (colour.depth() != CV_16U)
        colour = CvUtils::convertTo16U(colour);
    if (!before.empty() && before.depth() != CV_16U)
        before = CvUtils::convertTo16U(before);
    // The image before the AI step is cut with the same geometry; one of
    // another size would give blocks of other places.
    if (!before.empty() && before.size() != colour.size()) {
        qWarning() << "Block processing: the image before the AI step" << before.cols << "x" << before.rows
                   << "is resized to" << colour.cols << "x" << colour.rows;
        cv::resize(before, before, colour.size(), 0, 0, cv::INTER_LINEAR);
    }
    QElapsedTimer timer;
    timer.start();

    TSMat result;
    if (numBlocks.width() > 1 || numBlocks.height() > 1) {
        if (!chainInBlocks(colour, before, blockSize, overlap, result))
            return TSMat();
    } else {
        qDebug() << "Skipped block processing.";
        qDebug() << "Block size is" << blockSize;
        TSMat whole = input;
        if (input.channels() == 4 || colour.data != input.mat().data) {
            whole = TSMat(colour);
            whole.copyMetaDataFrom(input, true);
        }
        TSMat beforeWhole = before.empty() ? TSMat() : TSMat(before);
        setAfterRawProcFullImageROI(beforeWhole);
        result = procMat(whole);
        if (result.isEmpty()) {
            const QString message = QStringLiteral("ERROR!!! the full-size image could not be processed");
            qWarning().noquote() << message;
            setAfterRawProcFullImageROI(TSMat());
            isProcFinished(message);
            return TSMat();
        }
    }
    setAfterRawProcFullImageROI(TSMat());
    const qint64 ms = timer.elapsed();
    qDebug() << "Processing time:" << ms << double(ms) * 1000.0 / (double(input.width()) * input.height())
             << "sec/megapixel";
    if (input.channels() == 4 && result.channels() == 3) {
        cv::Mat a = alpha;
        if (a.depth() != result.mat().depth())
            a = result.mat().depth() == CV_16U ? CvUtils::convertTo16U(a) : CvUtils::convertTo8U(a);
        return TSMat(CvUtils::mergeRgbAlpha(result.mat(), a));
    }
    return result;
}

bool BrevioWorker::chainInBlocks(const cv::Mat& colour, const cv::Mat& before, QSize blockSize, int overlap,
                                 TSMat& result)
{
    MatBlockProcessing blocks = blockGrid(colour, blockSize, overlap);
    // The image before the adjustment is only read: its blocks are cut on the
    // same grid, with no output or sums of its own.
    MatBlockProcessing beforeBlocks = blockGrid(before.empty() ? colour : before, blockSize, overlap, false);
    const int count = startBlockLoop(blocks, "block size is ===============>");
    // The CPU road runs blocks side by side; the GPU has one context, so
    // its road takes one block at a time.
    const bool cpu = TProcessingEngine::cpuRoad();
    QElapsedTimer timer;
    timer.start();
    const int failed = blocks.processBlocks(
        cpu ? blocksSideBySide() : 1,
        [&](const cv::Mat& block, int index) {
            TSMat input(block);
            input.setScale(1.0f);
            TSMat beforeBlock;
            if (!before.empty()) {
                beforeBlock = TSMat(beforeBlocks.getBlock(index));
                beforeBlock.setScale(1.0f);
            }
            const TSMat processed = chainBlock(input, beforeBlock, index);
            // A block the chain could not process ends the request: nothing
            // partly processed is merged or returned.
            if (processed.isEmpty() || processed.mat().size() != block.size() || processed.mat().type() != CV_16UC3)
                return cv::Mat();
            return processed.mat();
        },
        [&](int index) {
            if (cpu) {
                // Each block closes a share of the progress, as procMat
                // does on the GPU road.
                m_progress->beginSession(0.97f);
                m_progress->set(0.95f);
                m_progress->endSession();
                m_progress->done(false);
            }
            qDebug() << "(" << index + 1 << "/" << count << ") Progress:" << 100.0 * (index + 1) / count << "%"
                     << "Time elapsed:" << timer.elapsed() << "milliseconds";
        });
    setAfterRawProcFullImageROI(TSMat());
    if (failed >= 0) {
        const QString message = QStringLiteral("ERROR!!! block %1 of %2 of the full-size image could not be processed")
                                    .arg(failed + 1)
                                    .arg(count);
        qWarning().noquote() << message;
        isProcFinished(message);
        return false;
    }
    qDebug() << "(End) Memory information: " << TSFbo::totalKBytesUsed() << TSFbo::maxKBytesUsed();
    qDebug() << "Block processing End";
    result = TSMat(blocks.output());
    return true;
}

TSMat BrevioWorker::chainBlock(const TSMat& block, const TSMat& before, int)
{
    if (!TProcessingEngine::cpuRoad()) {
        setAfterRawProcFullImageROI(before);
        return BrevioWorker::procMat(block);
    }
    // A save recomputes every block from scratch, as procMat does.
    CacheRAM::clear();
    return TSMat(chainBlockOnCpu(block.mat(), before.mat(), chainSettings()));
}
