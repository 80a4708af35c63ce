#include "cvutils.h"
#include "effectkeys.h"
#include "tsmat.h"
#include <QtCore/QPointF>
#include <QtCore/QSize>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <cmath>

TSMat CvUtils::cropRotateRGBA(const TSMat& src, int cropWidth, int cropHeight, int resizeWidth, int resizeHeight,
                              float rotation, float offsetX, float offsetY)
{
    const cv::Mat& source = src.mat();
    if (source.cols < 1 || source.rows < 1)
        return TSMat();
    // Half-turns to degrees; OpenCV counts positive angles counter-clockwise.
    float angle = rotation * -180.0f;
    const int width = source.cols;
    const int height = source.rows;
    if (std::fabs(angle) < 0.01f && cropWidth == width && cropHeight == height
        && (offsetX < 0.000001f || offsetY < 0.000001f))
        return TSMat(src.matClone());

    // Quarter turns are done exactly by transpose and flip, so the bicubic
    // warp below only has to cover what is left (at most 45 degrees).
    cv::Mat image = source;
    float cx;
    float cy;
    const float absAngle = std::fabs(angle);
    if (std::fabs(absAngle - 90.0f) < 45.0f || std::fabs(absAngle - 270.0f) < 45.0f) {
        cx = float(height) * 0.5f + offsetY;
        cy = float(width) * 0.5f - offsetX;
        cv::Mat turned;
        cv::transpose(image, turned);
        if (angle < 0.0f) {
            cv::flip(turned, turned, 1);
            angle += 90.0f;
        } else {
            cv::flip(turned, turned, 0);
            angle -= 90.0f;
        }
        image = turned;
    } else {
        cx = float(width) * 0.5f - offsetX;
        cy = float(height) * 0.5f - offsetY;
    }

    const cv::Mat rot = cv::getRotationMatrix2D(cv::Point2f(cx, cy), double(angle), 1.0);
    cv::Mat warped;
    cv::warpAffine(image, warped, rot, image.size(), cv::INTER_CUBIC, cv::BORDER_CONSTANT, cv::Scalar::all(0));

    const int x = std::max(0, int(cx - cropWidth * 0.5));
    const int y = std::max(0, int(cy - cropHeight * 0.5));
    int w = cropWidth;
    int h = cropHeight;
    if (x + cropWidth > warped.cols)
        w = warped.cols - x;
    if (y + cropHeight > warped.rows)
        h = warped.rows - y;
    // A crop that misses the rotated image or an empty target size would make
    // OpenCV throw out of a worker; give an empty image instead.
    if (w < 1 || h < 1 || resizeWidth < 1 || resizeHeight < 1)
        return TSMat();

    cv::Mat resized;
    cv::resize(warped(cv::Rect(x, y, w, h)), resized, cv::Size(resizeWidth, resizeHeight), 0.0, 0.0,
               cv::INTER_LINEAR);
    return TSMat(resized);
}

TSMat CvUtils::cropRotateRGBA(const TSMat& src, const QVariantMap& params)
{
    const QSize cropSize = params.value(EffectKey::cropSize).toSize();
    const QSize resizeSize = params.value(QStringLiteral("resizeSize")).toSize();
    const float rotation = params.value(QStringLiteral("rotate")).toFloat();
    const QPointF offset = params.value(QStringLiteral("cropOffset")).toPointF();
    return cropRotateRGBA(src, cropSize.width(), cropSize.height(), resizeSize.width(), resizeSize.height(),
                          rotation, float(offset.x()), float(offset.y()));
}
