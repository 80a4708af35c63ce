/*
 * Writes and reads files, decodes images through OpenImageIO and runs command-line tools for the
 * export tests. Failures are not thrown: they come back as empty bytes, an empty image or an empty
 * object, so a caller has to check for these.
 */
#include "exporttestutils.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>
#include <OpenImageIO/imageio.h>

namespace vltest {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

static cv::Mat readImage(const QString& path, bool sixteen)
{
    auto in = OIIO::ImageInput::open(path.toStdString());
    if (!in)
        return cv::Mat();
    const OIIO::ImageSpec& spec = in->spec();
    // OpenImageIO converts samples to the type asked for, so the matrix depth and the type passed
    // to read_image must agree. A new matrix has no gaps between rows, so no stride is needed.
    cv::Mat m(spec.height, spec.width, CV_MAKETYPE(sixteen ? CV_16U : CV_8U, spec.nchannels));
    if (!in->read_image(0, 0, 0, spec.nchannels, sixteen ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8,
                        m.data))
        return cv::Mat();
    return m;
}

cv::Mat readImage8(const QString& path) { return readImage(path, false); }
cv::Mat readImage16(const QString& path) { return readImage(path, true); }

QByteArray runTool(const QString& program, const QStringList& args, int* exitCode)
{
    QProcess p;
    p.start(program, args);
    // False both when the tool cannot start and when it runs beyond 60 seconds; either gives exit
    // code -1.
    if (!p.waitForFinished(60000)) {
        if (exitCode)
            *exitCode = -1;
        return QByteArray();
    }
    if (exitCode)
        *exitCode = p.exitCode();
    return p.readAllStandardOutput();
}

QJsonObject exiftool(const QString& path, const QStringList& extraArgs)
{
    const QByteArray out = runTool("exiftool", QStringList{"-a", "-G1", "-j"} + extraArgs + QStringList{path});
    // exiftool prints an array with one object per file. Output that is not JSON parses to an
    // empty array.
    const QJsonArray arr = QJsonDocument::fromJson(out).array();
    return arr.isEmpty() ? QJsonObject() : arr.first().toObject();
}

}
