/*
 * Carries an image from the memory planes of a Photoshop plug-in to the interface and its result
 * back, with ImageIOManager converting in both directions. The addresses and dimensions given at
 * construction serve loading and saving alike, so a result has to fit the document it came from.
 * Both directions report their outcome by signal as well as by return value. The derived class
 * gives the interface access to a block of denoise settings, independently of the image.
 */
#include "commonapp/psimagedata.h"

#include "cvmipc/cvmipc.h"
#include "corvane/cvutils.h"
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/workspace.h"

#include <QtCore/QDebug>
#include <opencv2/imgproc.hpp>

PSImageData::PSImageData(uchar* plane0, uchar* plane1, uchar* plane2, uchar* mask, const uchar* srcIcc, int width,
                         int height, int rowBytes, int bitDepthMode, int iccSize, QObject* parent)
    : QObject(parent)
    , m_plane0(plane0)
    , m_plane1(plane1)
    , m_plane2(plane2)
    , m_mask(mask)
    , m_srcIcc(srcIcc)
    , m_imWidth(width)
    , m_imHeight(height)
    , m_rowBytes(rowBytes)
    , m_bitDepthMode(bitDepthMode)
    , m_iccSize(iccSize)
{
}

// The dimensions, the conversion and the channel check must all pass. Failures meet at a single
// exit, so a call emits either psImageLoadFailed or psImageLoaded, not both.
bool PSImageData::loadPSImage()
{
    cv::Mat image;
    // Tested before the casts to unsigned below, where a width of -1 would become 4294967295. A
    // profile size of 0 is allowed and means no profile.
    bool loaded = m_imWidth > 0 && m_imHeight > 0 && m_rowBytes > 0 && m_iccSize >= 0;
    if (loaded) {
        try {
            loaded = ImageIOManager::loadFromPS(uint(m_imWidth), uint(m_imHeight), m_plane0, m_plane1, m_plane2, m_mask,
                                                uint(m_rowBytes), m_bitDepthMode,
                                                reinterpret_cast<const char*>(m_srcIcc), m_iccSize, image,
                                                Workspace::m_colorManagementSystem);
        } catch (const std::exception& e) {
            // Reached from QML: an exception must not cross the engine. A large
            // document may run out of memory (std::bad_alloc) as well as fail
            // inside OpenCV (cv::Exception).
            qWarning() << "ERROR!!! the Photoshop image could not be built:" << e.what();
            image.release();
            loaded = false;
        }
    }
    if (loaded && !channelsIntact())
        loaded = false;
    if (!loaded || image.empty()) {
        qWarning() << "ERROR!!! the Photoshop image could not be loaded";
        emit psImageLoadFailed();
        return false;
    }
    qInfo() << "got PS image planar data!" << m_imWidth << "x" << m_imHeight << "channels" << image.channels();
    TSMat loadedImage(image);
    loadedImage.setName(QStringLiteral("Photoshop-image"));
    emit psImageLoaded(loadedImage);
    return true;
}

// Refusals and failures do not return early but fall through to the end, so m_resultWritten and
// the signal describe this call. A failed save after a good one therefore sets the flag back to
// false.
bool PSImageData::savePSImage(TSMat outIm)
{
    bool saved = false;
    const cv::Mat& result = outIm.mat();
    if (result.empty()) {
        qWarning() << "ERROR!!! no result to hand back to Photoshop";
    } else if (result.channels() != 3 && result.channels() != 4) {
        // A grey or grey-and-alpha result has no defined colour planes; the
        // document is left as it came rather than guessed at.
        qWarning() << "ERROR!!! a result of" << result.channels() << "channels cannot go back to Photoshop";
    } else {
        // Copying a cv::Mat shares its pixels, so a four-channel result is cloned to keep the
        // caller's image apart from the buffer handed on.
        cv::Mat rgba = result.channels() == 3 ? CvUtils::convertC3ToC4(result) : result.clone();
        // The planes have room for the document's own size only: a 3000 x 2000 result for a 6000 x
        // 4000 document is doubled each way.
        if (!rgba.empty() && (rgba.cols != m_imWidth || rgba.rows != m_imHeight)) {
            cv::Mat scaled;
            cv::resize(rgba, scaled, cv::Size(m_imWidth, m_imHeight), 0, 0, cv::INTER_CUBIC);
            rgba = scaled;
        }
        // Nothing is written where nobody will read it (the plug-in gone, a
        // channel cut short).
        if (!rgba.empty() && channelsIntact()) {
            try {
                saved = ImageIOManager::saveToPS(uint(m_imWidth), uint(m_imHeight), m_plane0, m_plane1, m_plane2,
                                                 m_mask, uint(m_rowBytes), m_bitDepthMode,
                                                 reinterpret_cast<const char*>(m_srcIcc), m_iccSize, rgba,
                                                 Workspace::m_colorManagementSystem);
            } catch (const std::exception& e) {
                qWarning() << "ERROR!!! the result could not be written for Photoshop:" << e.what();
                saved = false;
            }
        }
    }
    if (saved && !channelsIntact())
        saved = false;
    // Set before the signal, so a directly connected slot that asks resultWritten() gets this
    // outcome.
    m_resultWritten = saved;
    emit psImageSaved(saved);
    return saved;
}

// Without a callback the channels count as intact. Testing for one first matters, as calling an
// empty std::function throws.
bool PSImageData::channelsIntact() const
{
    if (!m_channelsIntact || m_channelsIntact())
        return true;
    qWarning() << "ERROR!!! the Photoshop plug-in's shared memory no longer takes the image (a channel cut short, or"
                  " the plug-in ended)";
    return false;
}

PSPluginImageData::PSPluginImageData(uchar* plane0, uchar* plane1, uchar* plane2, uchar* mask, const uchar* srcIcc,
                                     int width, int height, int rowBytes, int bitDepthMode, int iccSize,
                                     IPCDeNoiseParams* deNoiseParams, QObject* parent)
    : PSImageData(plane0, plane1, plane2, mask, srcIcc, width, height, rowBytes, bitDepthMode, iccSize, parent)
    , m_deNoiseParams(deNoiseParams)
{
}

// The keys follow the argument order of saveDeNoiseParams. The map is a copy, so changing it
// leaves the block as it was; without a block it is empty.
QVariantMap PSPluginImageData::getDeNoiseParams()
{
    if (!m_deNoiseParams)
        return QVariantMap();
    const IPCDeNoiseParams& p = *m_deNoiseParams;
    return {{QStringLiteral("param1"), p.dnn},  {QStringLiteral("param2"), p.dng},  {QStringLiteral("param3"), p.dnd},
            {QStringLiteral("param4"), p.dnm},  {QStringLiteral("param5"), p.dncn}, {QStringLiteral("param6"), p.dncg},
            {QStringLiteral("param7"), p.dncd}};
}

// Overwrites all seven values at once, without a range check or a signal. Without a block the
// values are dropped.
void PSPluginImageData::saveDeNoiseParams(double DNN, double DNG, double DND, int DNM, int DNCN, int DNCG,
                                          double DNCD)
{
    if (!m_deNoiseParams)
        return;
    IPCDeNoiseParams& p = *m_deNoiseParams;
    p.dnn = DNN;
    p.dng = DNG;
    p.dnd = DND;
    p.dnm = DNM;
    p.dncn = DNCN;
    p.dncg = DNCG;
    p.dncd = DNCD;
}
