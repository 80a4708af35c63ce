#include "glimfilters/matblockprocessing.h"
#include <QtCore/QDebug>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cmath>

ParalleDiv_32FC3_32FC1::ParalleDiv_32FC3_32FC1(const cv::Mat& colourSum, const cv::Mat& weightSum, cv::Mat& output,
                                               int offset)
    : m_colourSum(&colourSum), m_weightSum(&weightSum), m_output(&output), m_offset(offset)
{
}

ParalleDiv_32FC3_32FC1::~ParalleDiv_32FC3_32FC1() = default;

void ParalleDiv_32FC3_32FC1::operator()(const cv::Range& range) const
{
    const int rowOffset = m_offset >= 0 ? m_offset : 0;
    const int colOffset = m_offset >= 0 ? 0 : -m_offset;
    const int cols = m_colourSum->cols;
    for (int i = range.start; i < range.end; ++i) {
        const float* c = m_colourSum->ptr<float>(i);
        const float* w = m_weightSum->ptr<float>(i);
        ushort* o = m_output->ptr<ushort>(rowOffset + i) + 3 * colOffset;
        for (int j = 0; j < cols; ++j) {
            const float wj = w[j];
            if (wj > 0.0f) {
                o[3 * j] = cv::saturate_cast<ushort>(c[3 * j] / wj);
                o[3 * j + 1] = cv::saturate_cast<ushort>(c[3 * j + 1] / wj);
                o[3 * j + 2] = cv::saturate_cast<ushort>(c[3 * j + 2] / wj);
            } else {
                o[3 * j] = o[3 * j + 1] = o[3 * j + 2] = 0;
            }
        }
    }
}

static float blockRamp(int t, float d, float lo, float hi, float k)
{
    const float tf = float(t);
    if (tf < lo)
        return std::max(0.01f, (tf - d) * k);
    if (tf > hi)
        return std::max(0.01f, 1.0f - (tf - hi) * k);
    return 1.0f;
}

cv::Mat MatBlockProcessing::makeBlockWeight(const QSize& blockSize, int margin, int overlap, int factor)
{
    const int rows = factor * blockSize.height();
    const int cols = factor * blockSize.width();
    cv::Mat weight = cv::Mat::ones(rows, cols, CV_32FC1);
    const float d = float(margin * factor);
    const float lo = float((overlap - margin) * factor);
    const float k = 1.0f / (lo - d);
    const float hiX = float((blockSize.width() + margin - overlap) * factor);
    const float hiY = float((blockSize.height() + margin - overlap) * factor);
    std::vector<float> rampX(cols);
    for (int j = 0; j < cols; ++j)
        rampX[j] = blockRamp(j, d, lo, hiX, k);
    for (int i = 0; i < rows; ++i) {
        const float ry = blockRamp(i, d, lo, hiY, k);
        float* w = weight.ptr<float>(i);
        for (int j = 0; j < cols; ++j)
            w[j] = ry * rampX[j];
    }
    return weight;
}

bool MatBlockProcessing::accumulate(const cv::Mat& processed, const cv::Mat& weight, cv::Mat& colourSum,
                                    cv::Mat& weightSum, int r0, int c0)
{
    const int rows = weight.rows;
    const int cols = weight.cols;
    if (processed.type() != CV_16UC3 || processed.rows != rows || processed.cols != cols)
        return false;
    for (int i = 0; i < rows; ++i) {
        const ushort* p = processed.ptr<ushort>(i);
        const float* w = weight.ptr<float>(i);
        float* cs = colourSum.ptr<float>(r0 + i) + 3 * c0;
        float* ws = weightSum.ptr<float>(r0 + i) + c0;
        for (int j = 0; j < cols; ++j) {
            const float wj = w[j];
            cs[3 * j] += float(p[3 * j]) * wj;
            cs[3 * j + 1] += float(p[3 * j + 1]) * wj;
            cs[3 * j + 2] += float(p[3 * j + 2]) * wj;
            ws[j] += wj;
        }
    }
    return true;
}

MatBlockProcessing::MatBlockProcessing(const cv::Mat& image, const QSize& blockSize, int overlap, int margin,
                                       int factor, MERGETYPE mergeType, BLOCKEXTENSION extension)
    : m_blockSize(blockSize), m_margin(margin), m_overlap(overlap), m_factor(factor),
      m_inputWidth(image.cols), m_inputHeight(image.rows), m_mergeType(mergeType), m_extension(extension)
{
    const int bW = blockSize.width();
    const int bH = blockSize.height();
    try {
        if (image.rows >= bH && image.cols >= bW) {
            m_work = image;
        } else {
            // An out-of-range mode would leave nothing to cut blocks from; mirror as by default.
            const int mode = (extension >= EXTENSION_REFLECT && extension <= EXTENSION_RESIZE) ? int(extension)
                                                                                               : int(EXTENSION_REFLECT);
            if (mode == EXTENSION_RESIZE) {
                const float rx = float(bW) / float(image.cols);
                const float ry = float(bH) / float(image.rows);
                const float r = std::max(rx, ry);
                // The side with the larger ratio lands exactly on the block; float
                // truncation must not leave the other side one pixel short.
                int w = rx >= ry ? bW : std::max(bW, int(float(image.cols) * r));
                int h = rx >= ry ? std::max(bH, int(float(image.rows) * r)) : bH;
                cv::resize(image, m_work, cv::Size(w, h), 0, 0, cv::INTER_AREA);
            } else {
                const int border = mode == EXTENSION_REFLECT     ? cv::BORDER_REFLECT
                                   : mode == EXTENSION_REPLICATE ? cv::BORDER_REPLICATE
                                                                 : cv::BORDER_CONSTANT;
                cv::copyMakeBorder(image, m_work, 0, std::max(0, bH - image.rows), 0, std::max(0, bW - image.cols),
                                   border, cv::Scalar::all(0));
            }
        }
        m_numBlocks = calculateNumOfBlocks(QSize(m_work.cols, m_work.rows), blockSize, overlap);
        m_rowStrips = m_numBlocks.width() < m_numBlocks.height();
        m_initialised = true;

        const int workW = m_work.cols;
        const int workH = m_work.rows;
        m_output = cv::Mat::zeros(factor * workH, factor * workW, CV_16UC3);
        if (m_rowStrips) {
            m_stripColour = cv::Mat::zeros(factor * bH, factor * workW, CV_32FC3);
            m_stripWeight = cv::Mat::zeros(factor * bH, factor * workW, CV_32FC1);
        } else {
            m_stripColour = cv::Mat::zeros(factor * workH, factor * bW, CV_32FC3);
            m_stripWeight = cv::Mat::zeros(factor * workH, factor * bW, CV_32FC1);
        }
        m_blockWeight = makeBlockWeight(blockSize, margin, overlap, factor);
    } catch (const cv::Exception& e) {
        qDebug() << "Opencv Eror in Block Processing: " << QString::fromStdString(e.what());
        m_initialised = false;
    }
}

QSize MatBlockProcessing::calculateNumOfBlocks(const QSize& imageSize, const QSize& blockSize, int overlap) const
{
    const float nx = float(imageSize.width() - overlap) / float(blockSize.width() - overlap);
    const float ny = float(imageSize.height() - overlap) / float(blockSize.height() - overlap);
    return QSize(int(std::ceil(nx)), int(std::ceil(ny)));
}

QRect MatBlockProcessing::blockRect(int column, int row) const
{
    const int bW = m_blockSize.width();
    const int bH = m_blockSize.height();
    const int workW = m_output.cols / std::max(1, m_factor);
    const int workH = m_output.rows / std::max(1, m_factor);
    const int x = std::min(column * (bW - m_overlap), workW - bW);
    const int y = std::min(row * (bH - m_overlap), workH - bH);
    return QRect(x, y, bW, bH);
}

cv::Mat MatBlockProcessing::getBlock() const
{
    if (m_work.empty())
        return cv::Mat();
    const QRect r = blockRect(m_column, m_row);
    return m_work(cv::Rect(r.x(), r.y(), r.width(), r.height())).clone();
}

bool MatBlockProcessing::doneBlock(const cv::Mat& processed)
{
    if (!m_initialised || m_stripColour.empty())
        return false;
    const QRect r = blockRect(m_column, m_row);
    const int r0 = m_rowStrips ? 0 : m_factor * r.y();
    const int c0 = m_rowStrips ? m_factor * r.x() : 0;
    if (!accumulate(processed, m_blockWeight, m_stripColour, m_stripWeight, r0, c0))
        qWarning() << "ERROR!!! processed block must be CV_16UC3 of" << m_blockWeight.cols << "x"
                   << m_blockWeight.rows << "- block skipped";
    m_outputTrimmed = false;

    const int stripIndex = m_rowStrips ? m_row : m_column;
    bool finished = false;
    if (advance(finished))
        writeStrip(stripIndex);
    if (finished) {
        releaseWork();
        return false;
    }
    return true;
}

bool MatBlockProcessing::nextBlock()
{
    m_outputTrimmed = false;
    if (!m_initialised || m_blockWeight.empty())
        return false;
    bool finished = false;
    advance(finished);
    if (finished) {
        releaseWork();
        return false;
    }
    return true;
}

bool MatBlockProcessing::advance(bool& finished)
{
    int& inner = m_rowStrips ? m_column : m_row;
    int& outer = m_rowStrips ? m_row : m_column;
    const int innerCount = m_rowStrips ? m_numBlocks.width() : m_numBlocks.height();
    const int outerCount = m_rowStrips ? m_numBlocks.height() : m_numBlocks.width();
    finished = false;
    if (++inner < innerCount)
        return false;
    inner = 0;
    ++outer;
    finished = outer >= outerCount;
    return true;
}

void MatBlockProcessing::writeStrip(int outer)
{
    const QRect cur = blockRect(m_rowStrips ? 0 : outer, m_rowStrips ? outer : 0);
    const QRect next = blockRect(m_rowStrips ? 0 : outer + 1, m_rowStrips ? outer + 1 : 0);
    int n;
    int offset;
    if (m_rowStrips) {
        n = (cur.bottom() - next.top() + 1) * m_factor;
        offset = m_factor * cur.y();
    } else {
        n = (cur.right() - next.left() + 1) * m_factor;
        offset = -(m_factor * cur.x());
    }
    cv::parallel_for_(cv::Range(0, m_stripColour.rows),
                      ParalleDiv_32FC3_32FC1(m_stripColour, m_stripWeight, m_output, offset));

    // The next strip continues the sums of the overlap between the two strips.
    const int len = m_rowStrips ? m_stripColour.rows : m_stripColour.cols;
    n = std::max(0, std::min(n, len));
    for (cv::Mat* m : {&m_stripColour, &m_stripWeight}) {
        if (m_rowStrips) {
            if (n > 0 && n < len)
                m->rowRange(len - n, len).clone().copyTo(m->rowRange(0, n));
            if (n < len)
                m->rowRange(n, len).setTo(0);
        } else {
            if (n > 0 && n < len)
                m->colRange(len - n, len).clone().copyTo(m->colRange(0, n));
            if (n < len)
                m->colRange(n, len).setTo(0);
        }
    }
}

void MatBlockProcessing::releaseWork()
{
    m_work.release();
    m_stripColour.release();
    m_stripWeight.release();
    m_blockWeight.release();
}

cv::Mat MatBlockProcessing::output()
{
    if (!m_outputTrimmed) {
        const int w = m_factor * m_inputWidth;
        const int h = m_factor * m_inputHeight;
        if ((m_output.cols == w && m_output.rows == h) || m_output.empty())
            m_trimmed = m_output;
        else if (m_extension == EXTENSION_RESIZE)
            cv::resize(m_output, m_trimmed, cv::Size(w, h), 0, 0, cv::INTER_AREA);
        else
            m_trimmed = m_output(cv::Rect(0, 0, std::min(w, m_output.cols), std::min(h, m_output.rows)));
        m_outputTrimmed = true;
    }
    return m_trimmed;
}

cv::Mat MatBlockProcessing::minimum_error_boundary(cv::Mat a, cv::Mat b)
{
    if (a.dims != b.dims || a.size != b.size) {
        qDebug() << "Block processing overlap dimesion mismatch";
        return cv::Mat::zeros(b.size(), b.type());
    }
    const bool transposed = b.cols < b.rows;
    if (transposed) {
        a = a.t();
        b = b.t();
    }
    if (a.channels() > 1)
        cv::cvtColor(a, a, cv::COLOR_BGR2GRAY);
    if (b.channels() > 1)
        cv::cvtColor(b, b, cv::COLOR_BGR2GRAY);
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    cv::Mat e;
    diff.convertTo(e, CV_32F, 1.0);
    e = e.mul(e);

    const int rows = e.rows;
    const int cols = e.cols;
    cv::Mat cost(rows, cols, CV_32F);
    cv::Mat step = cv::Mat::zeros(rows, cols, CV_16S);
    for (int i = 0; i < rows; ++i)
        cost.at<float>(i, 0) = e.at<float>(i, 0);
    for (int j = 1; j < cols; ++j) {
        for (int i = 0; i < rows; ++i) {
            // On a tie the same row wins over the row above, and that over the row below.
            float best = cost.at<float>(i, j - 1);
            short s = 0;
            if (i > 0 && cost.at<float>(i - 1, j - 1) < best) {
                best = cost.at<float>(i - 1, j - 1);
                s = -1;
            }
            if (i + 1 < rows && cost.at<float>(i + 1, j - 1) < best) {
                best = cost.at<float>(i + 1, j - 1);
                s = 1;
            }
            cost.at<float>(i, j) = e.at<float>(i, j) + best;
            step.at<short>(i, j) = s;
        }
    }
    cv::Point minLoc;
    cv::minMaxLoc(cost.col(cols - 1), nullptr, nullptr, &minLoc, nullptr);
    int seam = minLoc.y;
    cv::Mat mask = cv::Mat::zeros(rows, cols, CV_8U);
    mask(cv::Rect(cols - 1, seam, 1, rows - seam)).setTo(255);
    for (int j = cols - 2; j >= 0; --j) {
        seam += step.at<short>(seam, j + 1);
        mask(cv::Rect(j, seam, 1, rows - seam)).setTo(255);
    }
    if (transposed)
        mask = mask.t();
    return mask;
}
