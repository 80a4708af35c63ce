#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include "corvane/imageio/imagereadfailure.h"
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

// The image reader's picture of a file as the file stores it (no colour
// conversion; grey widened to RGB), in 8 or 16 bits, with the reason of a
// refusal and what it names.
struct StoredRead {
    cv::Mat image;
    ImageReadFailure failure = ImageReadFailure::None;
    QString unsupported;
};
StoredRead storedPicture(const QString& path, bool sixteen);
// The reader's picture of a file converted as the program opens it: into the
// working space at 16 bits, or into sRGB at 8; whether it says it converted
// to the working space in `converted`.
StoredRead colourPicture(const QString& path, bool toWorking, bool* converted = nullptr);
// Little CMS run on its own (exact evaluation, perceptual intent) over `count`
// pixels of `in` in `inFormat` from `from`: the working space's colours at 16
// bits, or sRGB's at 8, as rows of `size`.
cv::Mat littleCmsPicture(cmsHPROFILE from, cmsUInt32Number inFormat, const void* in, cv::Size size, bool toWorking);
// Expects the reader to refuse the file as not supported, in words that name
// `what` and say "not supported" in its log.
void expectRefusedNaming(const QString& path, const char* what);
}
