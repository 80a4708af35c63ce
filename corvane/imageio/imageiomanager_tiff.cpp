// The TIFF and DNG writer of the export: which tags the file carries, written
// through TSDNGWriter.
#include "imageio/imageiomanager.h"

#include "imageio/colormanagementsystem.h"
#include "imageio/tatomicfile.h"
#include "imageio/tspecattributes.h"
#include "imageio/timagespec.h"
#include "imageio/tsdngwriter.h"
#include "imageio/tsjpegwriter.h"

#include <QtCore/QDateTime>
#include <QtCore/QDebug>
#include <QtCore/QFile>

#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Rationals as numerator/denominator pairs; seven decimal places are kept.
QByteArray rationals(std::initializer_list<double> values)
{
    QByteArray b;
    for (double v : values) {
        const int32_t n = int32_t(std::lround(v * 1e7));
        b += TSExifData::longs({uint32_t(n), 10000000u});
    }
    return b;
}

QByteArray floatBytes(float f)
{
    QByteArray b(4, 0);
    std::memcpy(b.data(), &f, 4);
    return b;
}

QByteArray text(const QString& s)
{
    QByteArray b = s.toLatin1();
    b.append('\0');
    return b;
}

TSExifData image0(uint32_t type, const QByteArray& data, uint32_t count, uint32_t tag, const char* name)
{
    return TSExifData(type, data, count, tag, QStringLiteral("IFD0"), QStringLiteral("Exif"),
                      QStringLiteral("Image"), QLatin1String(name));
}

TSExifData dngRaw(uint32_t type, const QByteArray& data, uint32_t count, uint32_t tag, const char* name)
{
    return TSExifData(type, data, count, tag, QStringLiteral("DNG"), QStringLiteral("Exif"),
                      QStringLiteral("Image"), QLatin1String(name));
}

TSExifData photo(uint32_t type, const QByteArray& data, uint32_t count, uint32_t tag, const char* name)
{
    return TSExifData(type, data, count, tag, QStringLiteral("Exif"), QStringLiteral("Exif"),
                      QStringLiteral("Photo"), QLatin1String(name));
}

} // namespace

const std::vector<uint16_t>& ImageIOManager::dngLinearizationTable()
{
    static std::vector<uint16_t> table;
    static std::once_flag once;
    std::call_once(once, [] {
        table.resize(65536);
        for (int i = 0; i < 65536; ++i) {
            double b = double(i) / 65535.0;
            b = b > 0.001953 ? std::pow(b, 1.8) : b * 0.0625;
            table[size_t(i)] = uint16_t(b * 65535.0 + 0.49);
        }
    });
    return table;
}

bool ImageIOManager::outputToDNG(const QString& outPath, const QString& srcPath, const TImageSpec& tspec,
                                 cv::Mat& image, const int compression, const bool isDng, int outColorSpace)
{
    // The file is written under a temporary name and replaces the target only
    // when complete; saving over the source reads its metadata before that.
    TAtomicFile file(outPath);
    TIFF* tif = file.isValid() ? TIFFOpen(file.tempPathLocal().constData(), "w") : nullptr;
    if (!tif) {
        qWarning() << "ERROR!!! outputToDNG: cannot open" << outPath << "for writing";
        return false;
    }
    const uint32_t width = uint32_t(image.cols);
    const uint32_t height = uint32_t(image.rows);
    const uint16_t bitsPerSample = image.depth() == CV_8U ? 8 : 16;
    const uint16_t samplesPerPixel = uint16_t(image.channels());
    const std::vector<uint16_t>& linearization = dngLinearizationTable();

    const OIIO::ImageSpec spec = tspec.imageSpec();
    qDebug() << "creating TSDNGWriter";
    TSDNGWriter writer(isDng);
    // The preview is sRGB. A TIFF's pixels are already in the output space,
    // so its preview is converted from there, not from the working space.
    writer.addImage(image, isDng || outColorSpace != 1,
                    isDng ? QStringLiteral("working") : outColorSpaceName(outColorSpace));

    float xres = 300.f, yres = 300.f;
    jpeg_decompress_struct jfif;
    std::memset(&jfif, 0, sizeof(jfif));
    if (TSJpegWriter::readJfifDensity(srcPath, jfif)) {
        if (jfif.X_density > 1)
            xres = jfif.X_density;
        if (jfif.Y_density > 1)
            yres = jfif.Y_density;
    }
    writer.addMetaData(image0(5, floatBytes(xres), 1, 282, "XResolution"));
    writer.addMetaData(image0(5, floatBytes(yres), 1, 283, "YResolution"));

    qDebug() << "parsing file metadata";
    writer.parseMetaData(srcPath);
    qDebug() << "parsed";

    OIIO::ImageSpec profileSpec;
    QByteArray profile;
    const char* icc = nullptr;
    int iccSize = 0;
    if (setColorSpaceProfile(outColorSpace, profileSpec)
        && ColorManagementSystem::getImageColorProfile(profileSpec, icc, iccSize))
        profile = QByteArray(icc, iccSize);
    else if (ColorManagementSystem::getImageColorProfile(spec, icc, iccSize))
        profile = QByteArray(icc, iccSize);
    if (!isDng && !profile.isEmpty())
        writer.addMetaData(image0(7, profile, uint32_t(profile.size()), 34675, "InterColorProfile"));

    const QByteArray software = text(QStringLiteral("Velmora Labs"));
    writer.addMetaData(image0(2, software, uint32_t(software.size()), 305, "Software"));
    const QByteArray now = text(QDateTime::currentDateTime().toString(QStringLiteral("yyyy:MM:dd hh:mm:ss")));
    writer.addMetaData(image0(2, now, 19, 306, "DateTimeOriginal"));
    qDebug() << "Required tags set";

    if (isDng) {
        writer.addMetaData(image0(1, QByteArray("\x01\x04\x00\x00", 4), 4, 50706, "DNGVersion"));
        writer.addMetaData(image0(1, QByteArray("\x01\x00\x00\x00", 4), 4, 50707, "DNGBackwardVersion"));
        // XYZ (D50) to linear ProPhoto RGB: the working space's primaries.
        writer.addMetaData(image0(10,
                                  rationals({1.34589, -0.255603, -0.0510373, -0.54448, 1.5081, 0.0204769, 0, 0,
                                             1.21227}),
                                  9, 50721, "ColorMatrix1"));
        writer.addMetaData(image0(5, rationals({1, 1, 1}), 3, 50727, "AnalogBalance"));
        writer.addMetaData(image0(5, rationals({0.3457, 0.3585, 0, 0}), 4, 50729, "AsShotWhiteXY"));
        writer.addMetaData(image0(5, TSExifData::longs({1, 1}), 1, 50734, "LinearResponseLimit"));
        writer.addMetaData(image0(3, TSExifData::shorts({0}), 1, 50778, "CalibrationIlluminant1"));
        writer.addMetaData(image0(3, TSExifData::shorts({1}), 1, 50879, "ColorimetricReference"));
        writer.addMetaData(dngRaw(5, rationals({0, 0, 0}), 3, 50714, "BlackLevel"));
        writer.addMetaData(dngRaw(4, TSExifData::longs({65535, 65535, 65535}), 3, 50717, "WhiteLevel"));
        const QByteArray table(reinterpret_cast<const char*>(linearization.data()),
                               int(linearization.size() * sizeof(uint16_t)));
        writer.addMetaData(dngRaw(3, table, uint32_t(linearization.size()), 50712, "LinearizationTable"));
        qDebug() << "Raw tags set";
    }

    const float specX = TSpecAttributes::getFloat(spec, "XResolution", 0.f);
    const float specY = TSpecAttributes::getFloat(spec, "YResolution", 0.f);
    const QString unit = QString::fromStdString(spec.get_string_attribute("ResolutionUnit"));

    if (writer.directories().contains(QStringLiteral("Exif"))) {
        writer.addMetaData(photo(7, QByteArray("0220", 4), 4, 36864, "ExifVersion"));
        writer.addMetaData(photo(3, TSExifData::shorts({uint16_t(outColorSpace == 1 ? 1 : 65535)}), 1, 40961, "ColorSpace"));
        writer.addMetaData(photo(4, TSExifData::longs({width}), 1, 40962, "PixelXDimension"));
        writer.addMetaData(photo(4, TSExifData::longs({height}), 1, 40963, "PixelYDimension"));
    }

    const uint16_t code = compression == 1 ? COMPRESSION_LZW : compression == 2 ? COMPRESSION_ADOBE_DEFLATE
                                                                                : COMPRESSION_NONE;
    writer.addMetaData(image0(4, TSExifData::longs({width}), 1, 256, "ImageWidth"));
    writer.addMetaData(image0(4, TSExifData::longs({height}), 1, 257, "ImageLength"));
    writer.addMetaData(image0(3, TSExifData::shorts({bitsPerSample}), 1, 258, "BitsPerSample"));
    writer.addMetaData(image0(3, TSExifData::shorts({code}), 1, 259, "Compression"));
    writer.addMetaData(image0(3, TSExifData::shorts({uint16_t(isDng ? 34892 : 2)}), 1, 262, "PhotometricInterpretation"));
    writer.addMetaData(image0(3, TSExifData::shorts({samplesPerPixel}), 1, 277, "SamplesPerPixel"));
    if (specX > 1.f)
        writer.addMetaData(image0(5, floatBytes(specX), 1, 282, "XResolution"));
    if (specY > 1.f)
        writer.addMetaData(image0(5, floatBytes(specY), 1, 283, "YResolution"));
    writer.addMetaData(image0(3, TSExifData::shorts({1}), 1, 284, "PlanarConfiguration"));
    const uint16_t unitCode = unit.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0 ? 1
        : unit.compare(QLatin1String("cm"), Qt::CaseInsensitive) == 0                       ? 3
                                                                                           : 2;
    writer.addMetaData(image0(3, TSExifData::shorts({unitCode}), 1, 296, "ResolutionUnit"));
    qDebug() << "Image tags set";

    const bool ok = writer.writeMetaData(tif);
    qDebug() << "image written" << ok;
    return ok && file.commit();
}
