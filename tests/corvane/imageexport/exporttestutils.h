#pragma once
// Small helpers shared by the image export tests: files, images read back
// through OpenImageIO, and metadata read back through exiftool.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <opencv2/core.hpp>

namespace vltest {
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// The file's pixels as stored (8-bit or 16-bit samples, RGB order).
cv::Mat readImage8(const QString& path);
cv::Mat readImage16(const QString& path);
// `exiftool -a -G1 -j` of one file, keys "Group:Tag".
QJsonObject exiftool(const QString& path, const QStringList& extraArgs = {});
// A run of a command-line tool; its standard output (empty when it failed).
QByteArray runTool(const QString& program, const QStringList& args, int* exitCode = nullptr);
}
