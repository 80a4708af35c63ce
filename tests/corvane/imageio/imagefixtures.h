#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <opencv2/core.hpp>

#include <OpenImageIO/imageio.h>

// Test images written at run time: no binary fixtures live in the tree.
namespace iotest {
using SpecEdit = std::function<void(OIIO::ImageSpec&)>;

// Writes an 8- or 16-bit image of 1 to 5 channels with OpenImageIO (the format
// follows the suffix); `edit` may add attributes (Orientation, ICCProfile ...).
bool writeImage(const QString& path, const cv::Mat& image, const SpecEdit& edit = {}, int jpegQuality = 100);
bool writeBytes(const QString& path, const QByteArray& bytes);
QByteArray readBytes(const QString& path);
// A 16-bit RGGB Bayer DNG of flat red, green and blue photosite levels.
bool writeBayerDng(const QString& path, int width, int height, ushort red, ushort green, ushort blue);
// A PNG whose header claims the size and that holds no real pixel data.
QByteArray pngHeaderOnly(int width, int height);
// The JPEG with the body of its Exif block overwritten by hostile values.
QByteArray corruptExif(QByteArray jpeg);
// An ICC grey profile describing itself as `description`.
QByteArray greyProfile(const char* description);
// An upright test picture: four flat quadrants in distinct colours, 8-bit RGB.
cv::Mat quadrants(int width, int height);
}
