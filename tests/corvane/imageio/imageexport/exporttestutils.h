#pragma once
// Small helpers shared by the image export tests: files, images read back
// through OpenImageIO, and metadata read back through exiftool.
#include "core/testpaths.h"
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>
#include <functional>
#include <vector>

class TImageSpec;

namespace vltest {
QByteArray readFile(const QString& path);
// The file's pixels as stored (8-bit or 16-bit samples, RGB order).
cv::Mat readImage8(const QString& path);
cv::Mat readImage16(const QString& path);
// The samples as the file stores them, at its own depth (8 or 16 bits), the
// colours of an unassociated alpha not multiplied by it as OpenImageIO's
// readers otherwise do.
cv::Mat readStoredSamples(const QString& path);
// `exiftool -a -G1 -j` of one file, keys "Group:Tag".
QJsonObject exiftool(const QString& path, const QStringList& extraArgs = {});
// exiftool's warnings of a file (`-a -G1 -validate -warning`), those of its
// validation among them, one a line, without the line counting them.
QStringList exiftoolWarnings(const QString& path);
// A run of a command-line tool; its standard output (empty when it failed).
QByteArray runTool(const QString& program, const QStringList& args, int* exitCode = nullptr);
// The picture of a photo as the program opens it (turned upright), and its
// image spec.
cv::Mat openUpright(const QString& path, TImageSpec& spec);
// A save of `photo` as the program makes it: "Apply" (`target` empty: the
// photo saved over itself, in its own colour space, 16 bits where it had
// more than 8) or Save As to `dir`/saved.<target> in sRGB, 8 bits, at 300
// dpi. The written file; empty when the photo could not be opened or the
// save failed.
QString saveLikeTheProgram(const QString& photo, const QString& dir, const QString& target);
// The SHA-1 of each page's pixels, as oiiotool gives them.
QStringList pageHashes(const QString& file);

// A small JPEG photograph-like gradient carrying rich metadata, written with
// Exiv2: Exif (make, model, orientation 6, resolution 240, DNGVersion,
// DateTimeOriginal, ColorSpace, GPS 48 51 24 N / 2 21 7.92 E), an Exif
// thumbnail, IPTC (keyword "cat", caption), XMP (dc:title "Chelsea",
// dc:creator) and the given ICC profile (none when empty).
void makeMetadataSource(const QString& path, const QByteArray& icc = QByteArray(), int width = 160,
                        int height = 120);
// Makes the ProPhoto resource the working profile, as the library's start-up
// does (before any transform is made).
void useWorkingProfile();
// The bytes of one of the library's ICC resources (":/corvane/imageio/iccs/<name>").
QByteArray iccResource(const QString& name);
// A Display P3 profile (a space the program has no name for).
QByteArray displayP3Profile();
// The luminance quantisation table of a JPEG file, and the one libjpeg makes
// for a quality (baseline), in natural order.
std::vector<int> jpegLuminanceQuantizer(const QString& path);
std::vector<int> libjpegLuminanceQuantizer(int quality);
// Runs fn with the process's file size limit lowered to `bytes`, so that a
// write beyond it fails like a full disk.
void withFileSizeLimit(unsigned long bytes, const std::function<void()>& fn);
}
