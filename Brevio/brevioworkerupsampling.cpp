// Carrying the network's 512 x 512 result back to the full image: a linear
// enlargement whose low frequencies are kept while the image's own detail is
// put back (Gaussian detail transfer), then refined twice by a colour-guided
// filter steered by the image. Whole or in overlapping blocks.
#include "brevioworker.h"
#include "corvane/cvutils.h"
#include "corvane/glimfilters/cpugaussianblur.h"
#include "corvane/glimfilters/cpugpusampling.h"
#include "corvane/glimfilters/cpuguidedfilterfast.h"
#include "corvane/glimfilters/glgausianblur.h"
#include "corvane/glimfilters/glguidedfilterfast.h"
#include "corvane/glimfilters/matblockprocessing.h"
#include "corvane/glprog.h"
#include "corvane/largemat.h"
#include "corvane/timpserver.h"
#include "corvane/tprocessingengine.h"
#include "corvane/tsfbo.h"
#include "corvane/tworkerprogress.h"
#include <QtCore/QDebug>
#include <QtCore/QElapsedTimer>
#include <algorithm>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// One pass of the colour-guided filter over the three channels of image.
TSFbo guidedPass(GLGuidedFilterFast& filter, const TSFbo& image)
{
    TSFbo channels[3];
    GLProg::yieldLoopBegin();
    for (int c = 0; c < 3; ++c) {
        channels[c] = filter.rgbGuidedImageProc(image.copyChannel(c, GL_R16), 0.01f);
        GLProg::yieldLoop();
    }
    GLProg::yieldLoopEnd();
    return TSFbo(channels[0], channels[1], channels[2], TSFbo(), GL_RGB16);
}

// detail = blurred coarse + 1.5 x (guide - blurred guide), in 16-bit units,
// rounded and saturated; one pass over rows on OpenCV's pool.
cv::Mat detailTransfer(const cv::Mat& guide, const cv::Mat& guideBlur, const cv::Mat& coarseBlur)
{
    cv::Mat out(guide.rows, guide.cols, CV_16UC3);
    cv::parallel_for_(cv::Range(0, guide.rows), [&](const cv::Range& r) {
        for (int y = r.start; y < r.end; ++y) {
            const ushort* g = guide.ptr<ushort>(y);
            const ushort* gb = guideBlur.ptr<ushort>(y);
            const ushort* kb = coarseBlur.ptr<ushort>(y);
            ushort* o = out.ptr<ushort>(y);
            for (int i = 0; i < guide.cols * 3; ++i)
                o[i] = cv::saturate_cast<ushort>(float(kb[i]) + 1.5f * (float(g[i]) - float(gb[i])));
        }
    });
    return out;
}

// The refinement's sizes, from the whole image's size whatever the block.
float detailSigma(QSize full)
{
    return float(std::max(full.height(), full.width())) / 512.0f;
}

int guidedRadius(QSize full)
{
    return int(float(std::min(full.width(), full.height())) / 30.0f + 10.0f);
}

// The CPU road's detail transfer: both blurs stay at their reduced size and
// are enlarged linearly (16-bit, as the GPU's blit stores them) only where
// each pixel is combined, so no full-size blurred image is ever written.
// out (CV_16UC3, the guide's size) must not share the guide's pixels.
void detailTransferReduced(const cv::Mat& guide, const cv::Mat& guideBlur, const cv::Mat& coarseBlur, cv::Mat& out)
{
    CV_Assert(guideBlur.size() == coarseBlur.size());
    const CpuGpuSampling::LinearAxis ax = CpuGpuSampling::linearAxis(guideBlur.cols, guide.cols);
    const CpuGpuSampling::LinearAxis ay = CpuGpuSampling::linearAxis(guideBlur.rows, guide.rows);
    cv::parallel_for_(cv::Range(0, guide.rows), [&](const cv::Range& r) {
        const size_t len = size_t(guideBlur.cols) * 3;
        // One float past the row: a texel's three channels are read as one
        // four-lane vector.
        std::vector<float> gRow(len + 1), kRow(len + 1);
        const cv::v_int32x4 lo = cv::v_setzero_s32(), hi = cv::v_setall_s32(65535);
        const cv::v_float32x4 gain = cv::v_setall_f32(1.5f);
        for (int y = r.start; y < r.end; ++y) {
            const float fy = ay.f[size_t(y)];
            const ushort* g0 = guideBlur.ptr<ushort>(ay.i0[size_t(y)]);
            const ushort* g1 = guideBlur.ptr<ushort>(ay.i1[size_t(y)]);
            const ushort* k0 = coarseBlur.ptr<ushort>(ay.i0[size_t(y)]);
            const ushort* k1 = coarseBlur.ptr<ushort>(ay.i1[size_t(y)]);
            for (size_t i = 0; i < len; ++i) {
                gRow[i] = float(g0[i]) + fy * (float(g1[i]) - float(g0[i]));
                kRow[i] = float(k0[i]) + fy * (float(k1[i]) - float(k0[i]));
            }
            const ushort* g = guide.ptr<ushort>(y);
            ushort* o = out.ptr<ushort>(y);
            for (int x = 0; x < guide.cols; ++x) {
                const size_t a = size_t(ax.i0[size_t(x)]) * 3, b = size_t(ax.i1[size_t(x)]) * 3;
                const cv::v_float32x4 fx = cv::v_setall_f32(ax.f[size_t(x)]);
                // Both blurs as the 16-bit enlargement stores them, rounded.
                const cv::v_float32x4 ga = cv::v_load(&gRow[a]), ka = cv::v_load(&kRow[a]);
                const cv::v_float32x4 gb = cv::v_cvt_f32(cv::v_round(ga + fx * (cv::v_load(&gRow[b]) - ga)));
                const cv::v_float32x4 kb = cv::v_cvt_f32(cv::v_round(ka + fx * (cv::v_load(&kRow[b]) - ka)));
                const cv::v_float32x4 I{float(g[3 * x]), float(g[3 * x + 1]), float(g[3 * x + 2]), 0.0f};
                int q[4];
                cv::v_store(q, cv::v_min(cv::v_max(cv::v_round(kb + gain * (I - gb)), lo), hi));
                o[3 * x] = ushort(q[0]);
                o[3 * x + 1] = ushort(q[1]);
                o[3 * x + 2] = ushort(q[2]);
            }
        }
    });
}

} // namespace

QSize BrevioWorker::calBlockSize(int procBlockSize, int maxTextureSize)
{
    const double divisor = procBlockSize == 0 ? 5.0 : procBlockSize == 1 ? 6.5 : 8.0;
    int b = int(maxTextureSize / divisor);
    b = b / 32 * 32;
    if (b <= 256)
        b = 256;
    if (b > 1344)
        b = 1344;
    return QSize(b, b);
}

QSize BrevioWorker::calBlockSize(int procBlockSize) const
{
    return calBlockSize(procBlockSize, TImpServer::glMaxTextureSize());
}

int BrevioWorker::blockOverlap() const
{
    const int side = calBlockSize(paramValue(BrevioParam::procBlockSize).toInt()).width();
    return std::max(56, int(0.15 * side));
}

QSize BrevioWorker::calNumBlocks(QSize imageSize, QSize& overshoot, QSize blockSize, int overlap)
{
    // Along one axis: the count, and the last block's start and end.
    auto axis = [](int side, int block, int overlap, int& start, int& end) {
        start = end = 0;
        if (side <= 0 || block <= 0)
            return 0;
        // A step below one pixel would never reach the border.
        const int step = std::max(1, block - overlap - 1);
        int n = 0;
        do {
            start = n * step;
            end = start + block;
            ++n;
        } while (end < side);
        return n;
    };
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    const int nx = axis(imageSize.width(), blockSize.width(), overlap, x0, x1);
    const int ny = axis(imageSize.height(), blockSize.height(), overlap, y0, y1);
    const QSize numBlocks(nx, ny);
    overshoot = QSize(nx > 0 ? x1 - imageSize.width() : 0, ny > 0 ? y1 - imageSize.height() : 0);
    qDebug() << "   [numBlocks]" << numBlocks;
    qDebug() << "   [input size]" << imageSize;
    qDebug().nospace() << "   [last block] coordinate p0(" << x0 << "," << y0 << "), p1(" << x1 << "," << y1 << ")";
    qDebug().nospace() << "   [last block] boundary needs more pixels (" << overshoot.width() << ","
                       << overshoot.height() << ")";
    return numBlocks;
}

MatBlockProcessing BrevioWorker::blockGrid(const cv::Mat& image, QSize blockSize, int overlap, bool merged)
{
    return MatBlockProcessing(image, blockSize, overlap, 8, 1,
                              merged ? MatBlockProcessing::MERGE_WEIGHTED : MatBlockProcessing::MERGE_NONE,
                              MatBlockProcessing::EXTENSION_REFLECT);
}

int BrevioWorker::startBlockLoop(const MatBlockProcessing& grid, const char* sizeLabel)
{
    qDebug() << "Do Block Processing!!!!!!!!!!";
    qDebug() << sizeLabel << grid.blockSize();
    TSFbo::resetMaxKBbytes();
    qDebug() << "(Before) Memory information: " << TSFbo::totalKBytesUsed() << TSFbo::maxKBytesUsed();
    return std::max(1, grid.numBlocks().width() * grid.numBlocks().height());
}

bool BrevioWorker::refinesInBlocks(QSize size)
{
    const int longer = std::max(size.width(), size.height());
    if (longer <= 512)
        return false;
    if (procMode() == PROC_OUTPUT && longer <= TImpServer::glMaxTextureSize())
        return false;
    const QSize block = blockSize();
    return size.width() > block.width() || size.height() > block.height();
}

void BrevioWorker::procUPSampling(const cv::Mat guide, const cv::Mat& small, cv::Mat& output,
                                  TWorkerProgress* progress)
{
    m_refinedInBlocks = false;
    if (guide.empty() || small.empty())
        return;
    // The linear enlargement goes straight where the result goes: it is what
    // stays where the refinement cannot run, and the refinement reads it
    // before it writes there.
    cv::resize(small, output, guide.size(), 0, 0, cv::INTER_LINEAR);
    const cv::Mat coarse = output;
    if (guide.cols <= 512 && guide.rows <= 512)
        return;
    // Full-size output refines the whole image at once when the GPU can hold
    // it; larger images go in the preview's blocks, so their result does not
    // depend on the texture limit.
    const bool whole = procMode() == PROC_OUTPUT && std::max(guide.cols, guide.rows) <= TImpServer::glMaxTextureSize();
    if (whole) {
        refineUnit(guide, coarse, output);
    } else {
        m_refinedInBlocks = refinesInBlocks(QSize(guide.cols, guide.rows));
        doBlockProcessingGLUnit(guide, coarse, output, progress, blockSize());
    }
}

namespace {

// Both roads refine only a 16-bit colour guide and a coarse result of its size;
// otherwise the linear enlargement stays as it is.
bool unitInputsMatch(const cv::Mat& guide, const cv::Mat& coarse)
{
    if (guide.size() == coarse.size() && guide.type() == coarse.type() && guide.type() == CV_16UC3 && !guide.empty())
        return true;
    qWarning() << "Upsampling: guide" << guide.cols << "x" << guide.rows << CvUtils::printCvType(guide.type())
               << "and coarse result" << coarse.cols << "x" << coarse.rows << CvUtils::printCvType(coarse.type())
               << "do not match; the linear enlargement is kept";
    return false;
}

} // namespace

bool BrevioWorker::procUPSamplingGLUnit(const cv::Mat guide, const cv::Mat& coarse, cv::Mat& output)
{
    if (!unitInputsMatch(guide, coarse))
        return false;
    if (!GLProg::funcs()) {
        qWarning() << "Upsampling: no GPU context on this thread; the linear enlargement is kept";
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    const TSFbo G(guide, GL_RGB16);
    const TSFbo K(coarse, GL_RGB16);
    const QSize full = fullSize();
    const float sigma = detailSigma(full);
    const TSFbo Gb = GLGausianBlur::lowpass(G, sigma, true, true, 0, 2.5f, 0.5f, GL_MIRRORED_REPEAT, nullptr);
    const TSFbo Kb = GLGausianBlur::lowpass(K, sigma, true, true, 0, 2.5f, 0.5f, GL_MIRRORED_REPEAT, nullptr);
    qDebug() << "Upsampling:::GaussianBlur time:" << timer.elapsed() / 1000.0;
    timer.restart();

    const cv::Mat detail = detailTransfer(guide, Gb.dataToMat(CV_16UC3, true), Kb.dataToMat(CV_16UC3, true));
    qDebug() << "Upsampling:::Detailed time:" << timer.elapsed() / 1000.0;

    const TSFbo D(detail, GL_RGB16);
    const int r = guidedRadius(full);
    qDebug() << "GF radius::::::: (" << full.width() << full.height() << "), radius::::" << r;
    GLGuidedFilterFast filter;
    filter.rgbGuidedImageSetup(G, r);
    const TSFbo refined = guidedPass(filter, guidedPass(filter, D));
    if (refined.isEmpty())
        return false;
    if (output.size() != guide.size() || output.type() != guide.type())
        output.create(guide.rows, guide.cols, guide.type());
    TSFbo::fboToMat(refined.fbo(), output, true);
    return true;
}

bool BrevioWorker::procUPSamplingCPUUnit(const cv::Mat guide, const cv::Mat& coarse, cv::Mat& output)
{
    if (!unitInputsMatch(guide, coarse))
        return false;
    QElapsedTimer timer;
    timer.start();
    const QSize full = fullSize();
    const float sigma = detailSigma(full);
    const cv::Mat guideBlur = CpuGaussianBlur::lowpassReduced(guide, sigma);
    const cv::Mat coarseBlur = CpuGaussianBlur::lowpassReduced(coarse, sigma);
    // The result's own pixels hold the detail and then both passes, in place:
    // no other full-size image is made.
    // Both blurs are made, so the coarse result may be the output itself.
    if (output.size() != guide.size() || output.type() != CV_16UC3 || output.data == guide.data)
        output = cv::Mat(guide.size(), CV_16UC3);
    detailTransferReduced(guide, guideBlur, coarseBlur, output);
    qDebug() << "Upsampling (CPU):::detail transfer time:" << timer.elapsed() / 1000.0;
    timer.restart();
    CpuGuidedFilterFast filter;
    filter.rgbGuidedImageSetup(guide, guidedRadius(full));
    // Each pass's channels are stored in 16 bits, as the GPU's R16 targets are.
    filter.rgbGuidedImageProc16(output, 0.01f, output);
    filter.rgbGuidedImageProc16(output, 0.01f, output);
    qDebug() << "Upsampling (CPU):::guided filter time:" << timer.elapsed() / 1000.0;
    return true;
}

bool BrevioWorker::refineUnit(const cv::Mat guide, const cv::Mat& coarse, cv::Mat& output)
{
    if (TProcessingEngine::cpuRoad())
        return procUPSamplingCPUUnit(guide, coarse, output);
    return procUPSamplingGLUnit(guide, coarse, output);
}

void BrevioWorker::doBlockProcessingGLUnit(const cv::Mat guide, const cv::Mat& coarse, cv::Mat& output,
                                           TWorkerProgress* progress, QSize blockSize)
{
    if (guide.cols <= 0 || guide.rows <= 0)
        return;
    const int overlap = blockOverlap();
    QSize overshoot;
    const QSize numBlocks = calNumBlocks(QSize(guide.cols, guide.rows), overshoot, blockSize, overlap);
    qDebug() << "Block processing Start";
    QElapsedTimer timer;
    timer.start();
    if (numBlocks.width() > 1 || numBlocks.height() > 1) {
        MatBlockProcessing P = blockGrid(coarse, blockSize, overlap);
        // The guide is only read: its blocks are views cut on the same grid.
        MatBlockProcessing Q = blockGrid(guide, blockSize, overlap, false);
        const int N = startBlockLoop(P, "Block size is ===============>");
        int i = 0;
        bool more = true;
        // Each block takes the same working matrices again.
        const HeapKept kept;
        // Both inputs are read where they lie and every block's result goes to
        // one buffer made once: a block costs no copy and no fresh memory.
        cv::Mat outBlock = largeMat(blockSize.height(), blockSize.width(), CV_16UC3);
        while (more) {
            QElapsedTimer blockTimer;
            blockTimer.start();
            const cv::Mat coarseBlock = P.blockView();
            const cv::Mat guideBlock = Q.blockView();
            // A block that could not be refined keeps its linear enlargement.
            if (!refineUnit(guideBlock, coarseBlock, outBlock))
                coarseBlock.copyTo(outBlock);
            more = P.doneBlock(outBlock);
            Q.nextBlock();
            ++i;
            qDebug() << "(" << i << "/" << N << ") Progress:" << 100.0 * i / N << "%"
                     << "Time elapsed:" << blockTimer.elapsed() << "milliseconds";
            const float value = 0.21f + 0.74f * float(i) / float(N);
            if (progress)
                progress->set(value);
            qDebug() << "Progress bar----->" << value;
        }
        qDebug() << "(End) Memory information: " << TSFbo::totalKBytesUsed() << TSFbo::maxKBytesUsed();
        qDebug() << "Block processing End";
        output = P.output();
    } else {
        qDebug() << "Skipped block processing.";
        qDebug() << "Block size is" << blockSize;
        if (progress)
            progress->set(0.21f);
        refineUnit(guide, coarse, output);
        if (progress)
            progress->set(0.95f);
    }
    const qint64 ms = timer.elapsed();
    qDebug() << "Processing time:" << ms << double(ms) * 1000.0 / (double(guide.cols) * guide.rows)
             << "sec/megapixel";
}
