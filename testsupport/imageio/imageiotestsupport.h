#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <lcms2.h>
#include <opencv2/core.hpp>

namespace iotest {
// The bytes of one of the library's ICC resources (":/corvane/imageio/iccs/<name>").
QByteArray iccResource(const QString& name);
// Makes the ProPhoto resource the working profile, as the library's start-up does.
void useProPhotoWorkingSpace();
// The library's working profile.
cmsHPROFILE working();
// The largest difference of any channel between two images (within mask, when given).
double maxDiff(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask = cv::Mat());
}
