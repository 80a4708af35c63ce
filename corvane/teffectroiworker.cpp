/*
 * Corrects the requested image, then runs one replaceable step, procMat, on a visible piece of it
 * or on the whole. procImp sends a thumbnail, fills m_preprocedInput through preProcTSMat and
 * picks previewImp or wholeImageImp by mode. A preview crops the corrected image, processes the
 * crop and draws two textures; an output or preset run stores its result with setOutput. Errors
 * and cancels go through isProcFinished, which answers the request, so the method must then
 * return; if nothing has answered by the end of procImp, the base class reports success.
 */
#include "teffectroiworker.h"
#include "effectkeys.h"
#include "effectrequestkeys.h"
#include "teffectroicorrection.h"
#include "teffectroiregion.h"
#include "tworkerprogress.h"
#include <QtCore/QDebug>
#include <QtCore/QSignalBlocker>
#include <cmath>

const QString TEffectROIWorker::THUMBNAIL_KEY = QStringLiteral("TEffectROIWorker::thumbnail");

TEffectROIWorker::TEffectROIWorker(const QString& className, uint uid, uint parentUid)
    : TEffectWorker(className, uid, parentUid),
      m_correction(new TEffectROICorrection(QStringLiteral("TEffectROIWorker"), uid))
{
}

TEffectROIWorker::~TEffectROIWorker() = default;

TSMat TEffectROIWorker::preProcTSMat()
{
    return m_correction->preProcess(fullInput(), params());
}

TSMat TEffectROIWorker::procMat(const TSMat& image)
{
    return image;
}

QStringList TEffectROIWorker::cameraList() const
{
    return m_correction->cameraList();
}

QStringList TEffectROIWorker::lensList() const
{
    return m_correction->lensList();
}

void TEffectROIWorker::procImp()
{
    // A preview that only shows the input reports no progress, whatever the hooks report.
    const QSignalBlocker quiet(procMode() == PROC_NO_PROC_PREVIEW ? progress() : nullptr);
    // Sent before the correction runs, so the effect gets its thumbnail even if the request later
    // fails or is cancelled.
    emit outThumbChanged(TEffectROIRegion::thumbnail(THUMBNAIL_KEY, fullInput()));
    m_preprocedInput = preProcTSMat();
    const QString mode = procMode();
    if (mode == PROC_PREVIEW || mode == PROC_NO_PROC_PREVIEW)
        previewImp(mode == PROC_PREVIEW);
    else if (mode == PROC_OUTPUT || mode == PROC_PRESET)
        wholeImageImp(mode == PROC_OUTPUT);
    else
        isProcFinished(mode + QStringLiteral(" is not a valid processing mode!"));
    // The quiet request must not leave its sessions to the next one.
    if (mode == PROC_NO_PROC_PREVIEW)
        progress()->reset();
}

void TEffectROIWorker::previewImp(bool process)
{
    // The zoom only travels as the textures' scale, which must be usable.
    const QVariant zoomValue = m_stateData.value(EffectRequest::previewZoom);
    const float zoom = zoomValue.toFloat();
    // A missing or non-numeric zoom converts to 0 and ends here, before the division by zoom
    // below.
    if (!(std::isfinite(zoom) && zoom > 0.0f)) {
        isProcFinished(QStringLiteral("ERROR!!! the preview zoom is not a positive number: %1").arg(zoomValue.toString()));
        return;
    }
    const QRectF rect = TEffectROIRegion::shownRect(m_stateData.value(EffectRequest::previewRect), true);
    const QRect visible = TEffectROIRegion::pixelRegion(rect, m_preprocedInput.size());
    if (visible.isEmpty()) {
        isProcFinished(QStringLiteral("ERROR!!! the preview region is empty"));
        return;
    }
    const QRect context = TEffectROIRegion::contextRegion(visible, m_preprocedInput.size());
    const QRect place = TEffectROIRegion::placeInContext(visible, context);
    TSMat contextImage(m_preprocedInput.getRoi(context));
    // Mixing the region into the uid gives the crop a new identity when the region moves or the
    // corrected image changes.
    contextImage.setUid(TUid::hash(context, m_preprocedInput.uid()));
    TSMat shownPart(contextImage.getRoi(place));
    shownPart.setUid(TUid::hash(visible, m_preprocedInput.uid()));

    // With an input scale of 1, a zoom of 0.5 gives a texture scale of 2 and a zoom of 2 gives
    // 0.5.
    const float scale = m_preprocedInput.scale() / zoom;
    const int brighten = paramValue(EffectKey::autoBrightenMode).toInt();
    TSFbo unprocessed = TEffectROIRegion::autoBrighten(TSFbo(shownPart, GL_RGB16, true), brighten);
    unprocessed.setScale(scale);
    TSFbo shown = unprocessed;
    if (process) {
        const TSMat processed = procMat(contextImage);
        // place is counted from the context's corner, so a result of another size would be cropped
        // at the wrong spot.
        if (processed.size() != contextImage.size()) {
            isProcFinished(QStringLiteral("ERROR!!! the processed region is %1x%2, not the %3x%4 it was given")
                               .arg(processed.width())
                               .arg(processed.height())
                               .arg(contextImage.width())
                               .arg(contextImage.height()));
            return;
        }
        // The message is empty, so this stops for a cancel raised by now or a request already
        // answered.
        if (isProcFinished(QString()))
            return;
        const TSMat part(processed.getRoi(place));
        const uint format = TSFbo::toGlType(part.type());
        if (format == 0) {
            isProcFinished(QStringLiteral("ERROR!!! the processed preview's pixel type cannot be shown: %1")
                               .arg(part.type()));
            return;
        }
        shown = TEffectROIRegion::autoBrighten(TSFbo(part, format, true), brighten);
        shown.setScale(scale);
    }
    // Nothing is drawn before this point, so a failed or cancelled preview leaves both views as
    // they were. Without processing, both get the same texture.
    drawMatGLView(shown, false);
    drawMatGLView(unprocessed, true);
}

void TEffectROIWorker::wholeImageImp(bool output)
{
    // An empty corrected image skips procMat and falls through to the empty-result error.
    TSMat result = m_preprocedInput.isEmpty() ? TSMat() : procMat(m_preprocedInput);
    if (result.isEmpty()) {
        isProcFinished(output ? QStringLiteral("ERROR!!! the full-size result is empty")
                              : QStringLiteral("ERROR!!! the preset result is empty"));
        return;
    }
    if (isProcFinished(QString()))
        return;
    if (output) {
        result.setProperties(m_preprocedInput.properties());
        result.setName(m_preprocedInput.name());
    }
    setOutput(result);
}

void TEffectROIWorker::drawMatGLView(const TSFbo& image, bool inputView)
{
    if (!TEffectROIRegion::isEffect(m_uid))
        return;
    drawToTGLImageView(image, inputView ? EffectRequest::inputPreviewerUid : EffectRequest::previewerUid);
}
