#pragma once
#include "corvane_global.h"
#include "teffectworker.h"
#include <QtCore/QStringList>
#include <memory>

class TEffectROICorrection;

// The worker of a region effect with context margin. Like TEffectROIMatWorker
// it corrects the whole input once (cached per worker), but a preview keeps
// the visible region at full resolution: a region under 256 pixels on a side
// is widened to 256 around its centre so that procMat sees some context, and
// only the visible part of the result is shown; the view learns the zoom from
// the texture's scale. Full-size outputs and presets run procMat on the whole
// corrected image at once. Every request sends the effect a thumbnail of the
// unprocessed input.
// Lives, runs and dies on the processing thread.
class CORVANE_EXPORT TEffectROIWorker : public TEffectWorker
{
    Q_OBJECT
public:
    enum AutoBrightenMode : int { NONE = 0, AUTO = 1, AUTO_STRONG = 2 };
    Q_ENUM(AutoBrightenMode)

    static const QString THUMBNAIL_KEY;

    TEffectROIWorker(const QString& className, uint uid, uint parentUid);
    ~TEffectROIWorker() override;

    // The correction stage, served from the RAM cache while the input and the
    // eight correction parameters stay the same.
    TSMat preProcTSMat() override;

protected:
    void procImp() override;
    // The one replaceable processing step; the base returns the image itself.
    // For previews it must return an image of its argument's size.
    virtual TSMat procMat(const TSMat& image);

private:
    void previewImp(bool process);
    void wholeImageImp(bool output);
    void drawMatGLView(const TSFbo& image, bool inputView);
    QStringList cameraList() const;
    QStringList lensList() const;

    std::unique_ptr<TEffectROICorrection> m_correction;
};
