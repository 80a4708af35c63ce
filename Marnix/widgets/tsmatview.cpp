/*
 * Paints a CPU image at one item unit per pixel, adjusted for brightness and contrast and then
 * converted to the display profile. The setters store a value, schedule a repaint and emit their
 * signal, while paint builds a fresh 8-bit image from the stored state each time. The image is
 * shared between threads under the mutex.
 */
#include "widgets/tsmatview.h"
#include "corvane/cvutils.h"
#include "corvane/imageio/colormanagementsystem.h"
#include "corvane/imageio/workspace.h"
#include <QtCore/QMutexLocker>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtQuick/QQuickWindow>
#include <cmath>
#include <opencv2/core.hpp>

namespace {
constexpr float kStep = 0.001f;
}

TSMatView::TSMatView(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    // The item may not be in a window yet during construction, so the screen signal is connected a
    // little later.
    QTimer::singleShot(100, this, &TSMatView::initialize);
}

TSMat TSMatView::tsmat() const
{
    QMutexLocker locker(&m_mutex);
    return m_tsmat;
}

void TSMatView::setTsmat(TSMat tsmat)
{
    {
        // The lock ends before the signal: the mutex is not recursive, and a directly connected
        // listener that reads tsmat() would deadlock.
        QMutexLocker locker(&m_mutex);
        if (tsmat == m_tsmat)
            return;
        m_tsmat = tsmat;
    }
    setContentsSize(tsmat.size());
    setSize(QSizeF(tsmat.size()));
    update();
    emit tsmatChanged(tsmat);
}

void TSMatView::setBrightness(float bl)
{
    // The comparison is with the last accepted value, so tiny steps are dropped one by one but
    // still count once their sum exceeds kStep.
    if (std::abs(bl - m_brightness) <= kStep)
        return;
    m_brightness = bl;
    update();
    emit brightnesslChanged(bl);
}

void TSMatView::setContrast(float wl)
{
    if (std::abs(wl - m_contrast) <= kStep)
        return;
    m_contrast = wl;
    update();
    emit contrastlChanged(wl);
}

void TSMatView::initialize()
{
    if (QQuickWindow* w = window())
        connect(w, &QWindow::screenChanged, this, &TSMatView::screenChange);
}

void TSMatView::screenChange(QScreen*)
{
    QMutexLocker locker(&m_mutex);
    if (!m_tsmat.isEmpty() && window())
        update();
}

void TSMatView::paint(QPainter* painter)
{
    QMutexLocker locker(&m_mutex);
    if (m_tsmat.size().isEmpty())
        return;
    QImage image;
    if (std::abs(m_brightness) > kStep || std::abs(m_contrast - 1.0f) > kStep) {
        const cv::Mat& m = m_tsmat.mat();
        const int depth = m.depth();
        const bool rgb = m.channels() == 3 || m.channels() == 4;
        double gain = 0.0;
        if (rgb && depth == CV_16U)
            gain = double(m_contrast) * 255.0 / 65535.0;
        else if (rgb && depth == CV_8U)
            gain = m_contrast;
        // On values in 0..1: ((v + brightness) - 0.5) * contrast + 0.5.
        const double offset = ((double(m_brightness) - 0.5) * m_contrast + 0.5) * 255.0;
        // For 8-bit data with brightness 0.1 and contrast 2, gain is 2 and offset -76.5, so 128
        // becomes about 180; results outside 0..255 saturate.
        cv::Mat bytes;
        m.convertTo(bytes, CV_MAKETYPE(CV_8U, m.channels()), gain, offset);
        image = CvUtils::matToQImage(bytes);
    } else {
        image = m_tsmat.qImage(true);
    }
    Workspace::m_colorManagementSystem.convertToDeviceProfile(image, m_tsmat.colorSpace() == TSMat::prophotoRGB);
    painter->drawImage(QPoint(0, 0), image);
}
