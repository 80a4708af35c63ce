#pragma once
#include "corvane_global.h"
#include "teffectworker.h"
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QStringList>
#include <memory>

class TEffectROICorrection;

// The worker of a region effect on CPU images. Every request first corrects
// the whole input once (raw crop, lens, perspective; cached per worker), then:
// a preview cuts the region the view shows, reduces it to the view's zoom
// (never enlarging it), runs procMat on it and hands the processed and the
// unprocessed region to the two views, with a thumbnail for the effect; a
// preset runs procMat on a 320-pixel thumbnail; a full-size output goes
// through blockSize and doBlockProcessing. Derived workers replace those
// hooks (and may replace preProcTSMat); the base returns its input, so a plain
// region worker shows the corrected input.
// Lives, runs and dies on the processing thread.
class CORVANE_EXPORT TEffectROIMatWorker : public TEffectWorker
{
    Q_OBJECT
public:
    enum AutoBrightenMode : int { NONE = 0, AUTO = 1, AUTO_STRONG = 2 };
    Q_ENUM(AutoBrightenMode)

    static const QString THUMBNAIL_KEY;
    static const QString PRESET_THUMBNAIL_KEY;

    TEffectROIMatWorker(const QString& className, uint uid, uint parentUid);
    ~TEffectROIMatWorker() override;

    // The correction stage, served from the RAM cache while the input and the
    // eight correction parameters stay the same. Must return an image of the
    // input's size (less a raw crop at the bottom and right): the preview
    // region is cut from both with one rectangle.
    TSMat preProcTSMat() override;

    // Full-size requests only: the block size handed to doBlockProcessing.
    virtual QSize blockSize();
    // Full-size requests only: the processed whole image (the pre-processed
    // input). The base runs procMat on the whole image at once.
    virtual TSMat doBlockProcessing(TSMat input, QSize blockSize);

    // Always empty: no path fills it; kept for derived workers.
    const TSMat& fullImageAfterRawProc() const { return m_fullImageAfterRawProc; }
    // The companion of the image procMat receives: for a preview the same
    // region of the request's input before pre-processing, for a preset the
    // thumbnail itself; a derived doBlockProcessing sets it per block.
    const TSMat& roiImageAfterRawRoc() const { return m_roiImageAfterRawProc; }
    void setAfterRawProcFullImageROI(TSMat image) { m_roiImageAfterRawProc = image; }

protected:
    void procImp() override;
    // The one replaceable processing step; the base returns the image itself.
    // It must not write into the image's pixels: a preview's region is kept
    // and handed over again while the view and the source stay the same.
    virtual TSMat procMat(const TSMat& image);

private:
    void previewImp(bool process);
    void outputImp();
    void presetImp();
    void drawMatGLView(const TSFbo& image, bool inputView);
    QStringList cameraList() const;
    QStringList lensList() const;

    // A preview region reduced from a whole image, kept with that image: a
    // slider move that leaves the source and the view as they were (every
    // move of a stage after the AI step) reuses it instead of reducing the
    // whole photograph again.
    struct KeptRegion
    {
        TSMat source;
        QRect region;
        float scale = 0.0f;
        TSMat cut;
    };
    TSMat keptCut(KeptRegion& kept, const TSMat& source, const QRect& region, float scale, uint uid);

    std::unique_ptr<TEffectROICorrection> m_correction;
    TSMat m_fullImageAfterRawProc;
    TSMat m_roiImageAfterRawProc;
    KeptRegion m_keptRoi;
    KeptRegion m_keptBefore;
};
