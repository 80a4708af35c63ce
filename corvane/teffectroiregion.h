#pragma once
#include "corvane_global.h"
#include "tsfbo.h"
#include "tsmat.h"
#include <QtCore/QRect>
#include <QtCore/QRectF>
#include <QtCore/QSize>
#include <QtCore/QString>

// What the two region workers share besides the correction stage: the pixel
// region a view shows, the context around a small region, the display
// brightening of preview textures and the cached thumbnail.
// Threads: the processing thread (brightening needs its context current).
class CORVANE_EXPORT TEffectROIRegion
{
public:
    // The side a small region is widened to, so that filters see some context.
    static const int CONTEXT_SIDE = 256;
    // The shorter side of a thumbnail.
    static const int THUMBNAIL_SIDE = 320;

    // The normalised rectangle a request shows: its "previewRect" when it is a
    // preview with a positive, finite rectangle, else the whole image.
    static QRectF shownRect(const QVariant& previewRect, bool preview);
    // That rectangle in pixels of an image of the given size (inclusive corners,
    // each product truncated toward zero) and cut to the image; an empty QRect
    // when nothing of it lies inside.
    static QRect pixelRegion(const QRectF& rect, const QSize& imageSize);
    // A region narrower or lower than CONTEXT_SIDE widened to that side around
    // its centre and moved inside the image (then cut to an image smaller than
    // that); a larger region comes back unchanged.
    static QRect contextRegion(const QRect& visible, const QSize& imageSize);
    // Where the visible region lies inside its context region, in coordinates
    // of the context (origin at its top-left pixel), cut to the context.
    static QRect placeInContext(const QRect& visible, const QRect& context);

    // Brightens a dark preview for display: mode 0 leaves it alone; otherwise an
    // image whose average brightness is below the mode's target (0.2 for 1, 0.3
    // for 2, 0.1 for any other) is raised to a power that lifts it toward it.
    static TSFbo autoBrighten(const TSFbo& image, int mode);

    // The image cached under key when it has the source's uid; otherwise the
    // source resized so that its shorter side is THUMBNAIL_SIDE (also enlarged),
    // given the source's uid and cached under key.
    static TSMat thumbnail(const QString& key, const TSMat& source);

    // Whether the GUI-side object registered under uid is an effect: only then
    // do region workers draw to views.
    static bool isEffect(uint uid);
};
