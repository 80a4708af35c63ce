#pragma once
// The image of a Photoshop plug-in run as the interface sees it: the document
// handed over in the shared-memory planes becomes a working-space TSMat, and
// the interface's result goes back into the same planes.
#include "corvane/tsmat.h"

#include <QtCore/QObject>
#include <QtCore/QVariantMap>

#include <functional>

struct IPCDeNoiseParams;

// Exposed to QML as the root-context property "tPSImageData". It does not own
// the addresses: they are the mapped channels of the entry, which verified
// their sizes against the values given here and outlives this object.
// Threads: GUI thread only.
class PSImageData : public QObject
{
    Q_OBJECT
public:
    // plane0..plane2 and mask (null without a mask) hold height rows of
    // rowBytes bytes; bitDepthMode 1 is 8 bits a sample, 2 is 16 bits; the
    // profile is iccSize bytes at srcIcc (none: sRGB).
    PSImageData(uchar* plane0, uchar* plane1, uchar* plane2, uchar* mask, const uchar* srcIcc, int width,
                int height, int rowBytes, int bitDepthMode, int iccSize, QObject* parent = nullptr);

    // Builds the working-space image from the planes (the mask as alpha) and
    // emits psImageLoaded with it, named "Photoshop-image"; on failure emits
    // psImageLoadFailed instead.
    Q_INVOKABLE bool loadPSImage();
    // Writes a three- or four-channel 16-bit result into the planes (an opaque
    // alpha for three channels, scaled to the document's size when it differs)
    // and emits psImageSaved with the outcome. Empty, one- or two-channel
    // results are refused.
    Q_INVOKABLE bool savePSImage(TSMat outIm);

    // True when the latest savePSImage wrote a result: only then do the planes
    // hold what the interface last meant to hand back.
    bool resultWritten() const { return m_resultWritten; }

    int imWidth() const { return m_imWidth; }
    int imHeight() const { return m_imHeight; }

    // Asked after each load, and before and after each save: false when the
    // memory behind the addresses stopped being the other process's (a
    // channel file it cut short reads as zeros and takes nothing back, a
    // plug-in that ended reads nothing); the load or save then fails.
    void setChannelCheck(std::function<bool()> intact) { m_channelsIntact = std::move(intact); }

signals:
    void psImageSaved(bool bSaved);
    void psImageLoaded(TSMat inImage);
    // The planes could not be turned into an image: the run cannot go on.
    void psImageLoadFailed();

protected:
    uchar* m_plane0;
    uchar* m_plane1;
    uchar* m_plane2;
    uchar* m_mask;
    const uchar* m_srcIcc;
    int m_imWidth;
    int m_imHeight;
    int m_rowBytes;
    int m_bitDepthMode;
    int m_iccSize;
    bool m_resultWritten = false;
    std::function<bool()> m_channelsIntact;

    bool channelsIntact() const;
};

// Adds the denoise settings block of the parameter record. The entry passes
// its own copy of the block; the copy goes back into the record only when the
// run ends applied.
class PSPluginImageData : public PSImageData
{
    Q_OBJECT
public:
    PSPluginImageData(uchar* plane0, uchar* plane1, uchar* plane2, uchar* mask, const uchar* srcIcc, int width,
                      int height, int rowBytes, int bitDepthMode, int iccSize, IPCDeNoiseParams* deNoiseParams,
                      QObject* parent = nullptr);

    // "param1" DNN, "param2" DNG, "param3" DND (doubles), "param4" DNM,
    // "param5" DNCN, "param6" DNCG (integers), "param7" DNCD (double).
    Q_INVOKABLE QVariantMap getDeNoiseParams();
    Q_INVOKABLE void saveDeNoiseParams(double DNN, double DNG, double DND, int DNM, int DNCN, int DNCG, double DNCD);

private:
    IPCDeNoiseParams* m_deNoiseParams;
};
