#pragma once
#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>
#include <vector>

// PSD and PSB files written at run time from the format's published layout:
// header, colour mode data, image resources, layer records with their channel
// data, and the merged image, raw or PackBits-compressed.
namespace iotest {

struct PsdLayerPlanes {
    cv::Rect area;                // on the canvas; empty for a layer of no pixels
    std::vector<cv::Mat> planes;  // colour channels, then the transparency (channel id -1)
    int compression = 1;          // of every channel's data: 0 raw, 1 PackBits, 2 zip (as declared)
};

struct PsdDocument {
    int version = 1;  // 1 PSD, 2 PSB
    int mode = 3;     // 0 bitmap, 1 grey, 2 indexed, 3 RGB, 4 CMYK, 7 multichannel, 8 duotone, 9 Lab
    int depth = 8;
    std::vector<cv::Mat> merged; // the merged image's channels (CV_8U or CV_16U planes)
    int compression = 1;         // the merged image's: 0 raw, 1 PackBits; 2 or 3 declares zip
    QByteArray colourMode;       // colour mode data (an indexed file's 768-byte table)
    int transparentIndex = -1;   // resource 1047
    QByteArray icc;              // resource 1039
    int versionInfo = -1;        // resource 1057 with this "has real merged data" byte; -1 none
    std::vector<PsdLayerPlanes> layers;
};

QByteArray psdBytes(const PsdDocument& doc);
bool writePsd(const QString& path, const PsdDocument& doc);

} // namespace iotest
