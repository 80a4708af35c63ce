#include "teffectroimatworker.h"
#include "effectkeys.h"
#include "effectrequestkeys.h"
#include "teffectroicorrection.h"
#include "teffectroiregion.h"
#include "tworkerprogress.h"
#include <QtCore/QDebug>
#include <QtCore/QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

const QString TEffectROIMatWorker::THUMBNAIL_KEY = QStringLiteral("TEffectROIMatWorker::thumbnail");
const QString TEffectROIMatWorker::PRESET_THUMBNAIL_KEY = QStringLiteral("TEffectROIMatWorker::presetThumbnail");
namespace {
// The input's thumbnail that preset thumbnails fade against.
const QString kPresetInputThumbnailKey = QStringLiteral("TEffectROIMatWorker::presetInputThumbnail");
}

namespace {
// The region of an image reduced by scale (bilinear, never below one pixel),
// as a new image of that scale and uid.
TSMat cutRegion(const TSMat& image, const QRect& region, float scale, uint uid)
{
    cv::Mat pixels;
    if (scale < 1.0f) {
        // Reduced straight from the region in place: a full-resolution copy
        // first would cost more than the reduction itself (at fit the region
        // is the whole photograph, and this runs for every preview).
        const cv::Mat source =
            image.mat()(cv::Rect(region.left(), region.top(), region.width(), region.height()));
        const double s = scale;
        if (std::lround(source.cols * s) >= 1 && std::lround(source.rows * s) >= 1) {
            cv::resize(source, pixels, cv::Size(), s, s, cv::INTER_LINEAR);
        } else {
            const cv::Size size(std::max(1, int(std::lround(source.cols * s))),
                                std::max(1, int(std::lround(source.rows * s))));
            cv::resize(source, pixels, size, 0, 0, cv::INTER_LINEAR);
        }
    } else {
        pixels = image.getRoi(region);
    }
    TSMat out(pixels);
    out.setScale(scale);
    out.setUid(uid);
    return out;
}

void logImage(const char* tag, const TSMat& image)
{
    qDebug() << tag << image.uid() << image.scale() << image.size();
}
}

TEffectROIMatWorker::TEffectROIMatWorker(const QString& className, uint uid, uint parentUid)
    : TEffectWorker(className, uid, parentUid),
      m_correction(new TEffectROICorrection(QStringLiteral("TEffectROIMatWorker"), uid))
{
}

TEffectROIMatWorker::~TEffectROIMatWorker() = default;

TSMat TEffectROIMatWorker::preProcTSMat()
{
    return m_correction->preProcess(fullInput(), params());
}

QSize TEffectROIMatWorker::blockSize()
{
    return QSize(1024, 1024);
}

TSMat TEffectROIMatWorker::doBlockProcessing(TSMat input, QSize)
{
    return procMat(input);
}

TSMat TEffectROIMatWorker::procMat(const TSMat& image)
{
    return image;
}

QStringList TEffectROIMatWorker::cameraList() const
{
    return m_correction->cameraList();
}

QStringList TEffectROIMatWorker::lensList() const
{
    return m_correction->lensList();
}

// ------------------------------------------------------------------ pipeline

void TEffectROIMatWorker::procImp()
{
    // A preview that only shows the input reports no progress, whatever the hooks report.
    const QSignalBlocker quiet(procMode() == PROC_NO_PROC_PREVIEW ? progress() : nullptr);
    const TSMat full = fullInput();
    m_preprocedInput = preProcTSMat();
    qDebug() << "----------- fullInput vs. m_preprocedInput";
    logImage("   fullInput:", full);
    logImage("   m_preprocedInput:", m_preprocedInput);

    const QString mode = procMode();
    if (mode == PROC_PREVIEW || mode == PROC_NO_PROC_PREVIEW)
        previewImp(mode == PROC_PREVIEW);
    else if (mode == PROC_OUTPUT)
        outputImp();
    else if (mode == PROC_PRESET)
        presetImp();
    else
        isProcFinished(mode + QStringLiteral(" is not a valid processing mode!"));
    // The quiet request must not leave its sessions to the next one.
    if (mode == PROC_NO_PROC_PREVIEW)
        progress()->reset();
}

void TEffectROIMatWorker::previewImp(bool process)
{
    const TSMat full = fullInput();
    const QRectF rect = TEffectROIRegion::shownRect(m_stateData.value(EffectRequest::previewRect), true);
    float zoom = m_stateData.value(EffectRequest::previewZoom).toFloat();
    if (!(zoom >= 0.01f && zoom <= 10.0f))
        zoom = 1.0f;
    qDebug() << "============== previewRect, previewZoom: " << rect << zoom;

    // One rectangle cuts both images, so it must lie inside both; a raw crop
    // only trims the bottom and right, so the two cuts stay aligned.
    const QRect region = TEffectROIRegion::pixelRegion(rect, m_preprocedInput.size()) &
                         QRect(QPoint(0, 0), full.size());
    if (region.isEmpty()) {
        isProcFinished(QStringLiteral("ERROR!!! the preview region is empty"));
        return;
    }
    // Reduced when zooming out, never enlarged: zoomed in, the view magnifies.
    const float matScale = std::min(zoom, 1.0f);
    const float previewScale = zoom <= 1.0f ? 1.0f : 1.0f / zoom;
    const uint regionUid = TUid::hash(zoom, TUid::hash(region, m_preprocedInput.uid()));
    const TSMat roi = keptCut(m_keptRoi, m_preprocedInput, region, matScale, regionUid);
    qDebug() << "============== Preview roiMat.size, roiMat.scale: " << roi.size() << roi.scale();
    qDebug() << "============== matScale, previewScale: " << matScale << previewScale;
    m_roiImageAfterRawProc = keptCut(m_keptBefore, full, region, matScale, regionUid);

    const int brighten = paramValue(EffectKey::autoBrightenMode).toInt();
    // The image before processing goes to its view after the processed one:
    // its upload and brightening would otherwise delay the new preview.
    const auto unprocessed = [&] {
        TSFbo image = TEffectROIRegion::autoBrighten(TSFbo(m_roiImageAfterRawProc, GL_RGB16, true), brighten);
        image.setScale(previewScale);
        return image;
    };
    if (!process) {
        const TSFbo shown = unprocessed();
        drawMatGLView(shown, false);
        drawMatGLView(shown, true);
    } else {
        const TSMat processed = procMat(roi);
        if (isProcFinished(processed.isEmpty() ? QStringLiteral("ERROR!!! the processed preview is empty") : QString()))
            return;
        const uint format = TSFbo::toGlType(processed.type());
        if (format == 0) {
            isProcFinished(QStringLiteral("ERROR!!! the processed preview's pixel type cannot be shown: %1")
                               .arg(processed.type()));
            return;
        }
        TSFbo shown = TEffectROIRegion::autoBrighten(TSFbo(processed, format, true), brighten);
        shown.setScale(previewScale);
        drawMatGLView(shown, false);
        drawMatGLView(unprocessed(), true);
    }
    emit outThumbChanged(TEffectROIRegion::thumbnail(THUMBNAIL_KEY, m_preprocedInput));
}

TSMat TEffectROIMatWorker::keptCut(KeptRegion& kept, const TSMat& source, const QRect& region, float scale,
                                   uint uid)
{
    // The kept source holds its pixels alive, so the same pixel buffer under
    // the same uid is the same picture; a new or recomputed image never is.
    const bool same = kept.source.uid() == source.uid() && kept.source.mat().data == source.mat().data &&
                      kept.source.mat().u == source.mat().u && kept.region == region && kept.scale == scale &&
                      !kept.cut.isEmpty();
    if (same && kept.cut.uid() == uid)
        return kept.cut;
    TSMat cut;
    if (same) {
        // The same pixels under another uid (the before image pairs with a
        // new pre-processed one): shared, not cut again.
        cut = kept.cut;
        cut.setUid(uid);
    } else {
        cut = cutRegion(source, region, scale, uid);
    }
    kept = KeptRegion{source, region, scale, cut};
    return cut;
}

void TEffectROIMatWorker::outputImp()
{
    const QSize size = blockSize();
    TSMat result = doBlockProcessing(m_preprocedInput, size);
    if (isProcFinished(result.isEmpty() ? QStringLiteral("ERROR!!! the full-size result is empty") : QString()))
        return;
    result.setProperties(m_preprocedInput.properties());
    result.setName(m_preprocedInput.name());
    setOutput(result);
}

void TEffectROIMatWorker::presetImp()
{
    const TSMat thumb = TEffectROIRegion::thumbnail(PRESET_THUMBNAIL_KEY, m_preprocedInput);
    // The chain fades against the image before pre-processing, as previews and
    // the applied preset do: the thumbnail of the input at the same size.
    TSMat before = TEffectROIRegion::thumbnail(kPresetInputThumbnailKey, fullInput());
    if (!before.isEmpty() && !thumb.isEmpty() && before.size() != thumb.size())
        before = before.resize(0, thumb.width(), thumb.height());
    m_roiImageAfterRawProc = before;
    const TSMat result = thumb.isEmpty() ? TSMat() : procMat(thumb);
    if (isProcFinished(result.isEmpty() ? QStringLiteral("ERROR!!! the preset result is empty") : QString()))
        return;
    setOutput(result);
}

void TEffectROIMatWorker::drawMatGLView(const TSFbo& image, bool inputView)
{
    if (!TEffectROIRegion::isEffect(m_uid))
        return;
    drawToTGLImageView(image, inputView ? EffectRequest::inputPreviewerUid : EffectRequest::previewerUid);
}
