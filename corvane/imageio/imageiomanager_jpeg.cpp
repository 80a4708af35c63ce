// The JPEG writer of the export: libjpeg compression with the source file's
// Exif block and the TImageSpec's IPTC, XMP and ICC data as markers.
#include "imageio/imageiomanager.h"

#include "cvutils.h"
#include "imageio/colormanagementsystem.h"
#include "imageio/colorprofile.h"
#include "imageio/tatomicfile.h"
#include "imageio/tspecattributes.h"
#include "imageio/tsjpegwriter.h"

#include <QtCore/QDateTime>
#include <QtCore/QDebug>
#include <QtCore/QFile>

#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <cstring>

void ImageIOManager::resmeta_to_density(OIIO::ImageSpec& spec, jpeg_compress_struct& cinfo)
{
    int x = int(TSpecAttributes::getFloat(spec, "XResolution", 0.f));
    int y = int(TSpecAttributes::getFloat(spec, "YResolution", float(x)));
    const float aspect = TSpecAttributes::getFloat(spec, "PixelAspectRatio", 1.f);
    if (aspect != 1.f && x <= 1 && y <= 1) {
        // The aspect goes into the horizontal density, the vertical one is 72.
        const float xr = 72.f * aspect + 0.5f;
        x = int(xr);
        spec.attribute("XResolution", xr);
        y = 72;
        spec.attribute("YResolution", 72.f);
    }
    while (x > 65535 || y > 65535) {
        x /= 2;
        y /= 2;
    }
    cinfo.X_density = UINT16(x);
    cinfo.Y_density = UINT16(y);
}

bool ImageIOManager::outputToJPEG(const QString& srcPath, const QString& outPath, const OIIO::ImageSpec& specIn,
                                  const int outColorSpace, const int quality, cv::Mat& image)
{
    const int components = specIn.nchannels < 3 ? 1 : 3;
    if (image.depth() != CV_8U || image.channels() != components || image.cols != specIn.width
        || image.rows != specIn.height) {
        qWarning() << "ERROR!!! outputToJPEG: the pixels do not match the image spec:"
                   << CvUtils::printCvType(image.type()) << image.cols << "x" << image.rows;
        return false;
    }
    if (!image.isContinuous())
        image = image.clone();
    qDebug() << "image type:" << CvUtils::printCvType(image.type());
    return outputToJPEG(srcPath, outPath, specIn, outColorSpace, quality,
                        [&](TSJpegWriter& writer) { return writer.writeRows(image); });
}

namespace {
// A save over the opened file keeps the file's own XMP, which holds more than
// an ImageSpec carries (titles, keywords, ratings); it names no profile
// other than the one written. Empty otherwise.
std::string keptXmp(Exiv2::Image& source, const QString& srcPath, const QString& outPath,
                    const OIIO::ImageSpec& spec)
{
    if (source.xmpData().empty() || !TAtomicFile::sameFile(srcPath, outPath))
        return std::string();
    Exiv2::XmpData xmp = source.xmpData();
    const auto named = xmp.findKey(Exiv2::XmpKey("Xmp.photoshop.ICCProfile"));
    if (named != xmp.end()) {
        const char* icc = nullptr;
        int size = 0;
        QString written;
        if (ColorManagementSystem::getImageColorProfile(spec, icc, size)) {
            const ColorProfile profile(icc, size);
            if (profile.profile())
                written = ColorProfile::description(profile.profile());
        }
        if (written.isEmpty() || QString::fromStdString(named->toString()) != written)
            xmp.erase(named);
    }
    std::string packet;
    try {
        if (Exiv2::XmpParser::encode(packet, xmp) != 0)
            return std::string();
    } catch (const std::exception& e) {
        qWarning() << "WARNING!!! outputToJPEG: the XMP of" << srcPath << "cannot be kept:" << e.what();
        return std::string();
    }
    return packet;
}
} // namespace

bool ImageIOManager::outputToJPEG(const QString& srcPath, const QString& outPath, const OIIO::ImageSpec& specIn,
                                  const int outColorSpace, const int quality,
                                  const std::function<bool(TSJpegWriter&)>& writeRows)
{
    decltype(Exiv2::ImageFactory::open(std::string())) source;
    try {
        source = Exiv2::ImageFactory::open(QFile::encodeName(srcPath).toStdString());
        if (!source.get())
            return false;
        source->readMetadata();
    } catch (const std::exception& e) {
        qWarning() << "WARNING!!! outputToJPEG: cannot read the metadata of" << srcPath << ":" << e.what();
        return false;
    }
    Exiv2::ExifData& exif = source->exifData();
    qDebug() << "exifData count: " << exif.count();
    qDebug() << "iptcData count: " << source->iptcData().count();
    qDebug() << "xmpData count: " << source->xmpData().count();

    OIIO::ImageSpec spec = specIn;
    if (spec.width < 1 || spec.height < 1) {
        qWarning() << "Image resolution must be at least 1x1, you asked for" << spec.width << "x" << spec.height;
        return false;
    }
    if (spec.depth < 1)
        spec.depth = 1;
    if (spec.depth > 1) {
        qWarning() << "jpeg does not support volume images (depth > 1)";
        return false;
    }
    const int components = spec.nchannels < 3 ? 1 : 3;

    TAtomicFile file(outPath);
    FILE* out = file.isValid() ? std::fopen(file.tempPathLocal().constData(), "wb") : nullptr;
    if (!out) {
        qWarning() << "Unable to open file" << outPath << "for writing";
        return false;
    }

    bool ok = false;
    {
        TSJpegWriter writer;
        ok = writer.create(out) && writer.setDefaults(spec.width, spec.height, components);
        jpeg_compress_struct& cinfo = writer.cinfo();

        const QString unit = QString::fromStdString(spec.get_string_attribute("ResolutionUnit"));
        cinfo.density_unit = unit.compare(QLatin1String("in"), Qt::CaseInsensitive) == 0 ? 1
            : unit.compare(QLatin1String("cm"), Qt::CaseInsensitive) == 0               ? 2
                                                                                      : 0;

        if (TSpecAttributes::getFloat(spec, "XResolution", 0.f) < 1.f || TSpecAttributes::getFloat(spec, "YResolution", 0.f) < 1.f) {
            jpeg_decompress_struct jfif;
            std::memset(&jfif, 0, sizeof(jfif));
            const bool isJpeg = TSJpegWriter::readJfifDensity(srcPath, jfif);
            const auto xr = exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
            const auto yr = exif.findKey(Exiv2::ExifKey("Exif.Image.YResolution"));
            const float x = xr != exif.end() ? xr->toFloat()
                : isJpeg && jfif.X_density > 1 ? float(jfif.X_density)
                                               : 72.f;
            const float y = yr != exif.end() ? yr->toFloat()
                : isJpeg && jfif.Y_density > 1 ? float(jfif.Y_density)
                                               : 72.f;
            spec.attribute("XResolution", x);
            spec.attribute("YResolution", y);
        }

        resmeta_to_density(spec, cinfo);
        if (cinfo.X_density > 0 && cinfo.Y_density > 0) {
            spec.attribute("XResolution", float(cinfo.X_density));
            spec.attribute("YResolution", float(cinfo.Y_density));
            const float ratio = float(cinfo.Y_density) / float(cinfo.X_density);
            if (ratio != 1.f)
                spec.attribute("PixelAspectRatio", ratio);
            spec.attribute("ResolutionUnit", cinfo.density_unit == 0 ? 1 : cinfo.density_unit == 2 ? 3 : 2);
        }

        int q = quality;
        if (spec.find_attribute("CompressionQuality"))
            q = TSpecAttributes::getInt(spec, "CompressionQuality", quality);
        qDebug() << "CompressionQuality:" << q;
        ok = ok && writer.setQuality(q);

        const int colorSpaceTag = outColorSpace == 1 ? 1 : outColorSpace == 2 ? 2 : 65535;
        spec.attribute("Exif:ColorSpace", colorSpaceTag);
        if (exif.findKey(Exiv2::ExifKey("Exif.Photo.ColorSpace")) != exif.end())
            exif["Exif.Photo.ColorSpace"] = uint16_t(colorSpaceTag);

        if (components == 3) {
            const std::string sub = spec.get_string_attribute("jpeg:subsampling");
            int h = 0, v = 0;
            if (sub == "4:4:4") {
                h = 1;
                v = 1;
            } else if (sub == "4:2:2") {
                h = 2;
                v = 1;
            } else if (sub == "4:2:0") {
                h = 2;
                v = 2;
            } else if (sub == "4:1:1") {
                h = 4;
                v = 1;
            }
            if (h)
                ok = ok && writer.setSubsampling(h, v);
            qDebug() << "out open: set_colorspace";
        }

        qDebug() << "out open: start_compress";
        ok = ok && writer.start();

        spec.attribute("Exif:PixelXDimension", OIIO::TypeUInt, &spec.width);
        spec.attribute("Exif:PixelYDimension", OIIO::TypeUInt, &spec.height);
        spec.attribute("Software", "Velmora Labs");
        spec.attribute("DateTime",
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyy:MM:dd hh:mm:ss")).toStdString());

        ok = ok && do_write_marker(spec, cinfo, exif, keptXmp(*source, srcPath, outPath, spec));

        ok = ok && writeRows(writer);
        if (ok) {
            qDebug() << "out close: about to finish_compress";
            ok = writer.finish();
            qDebug() << "out close: finish_compress";
        } else {
            qDebug() << "out close: about to abort_compress";
            writer.abort();
            qDebug() << "out close: abort_compress";
        }
        if (!ok)
            qWarning() << "ERROR!!! JPEG export failed:" << writer.errorText();
        qDebug() << "out close: about to destroy_compress";
    }
    // A full disk may only show when the buffered rest is written out.
    if (std::fclose(out) != 0)
        ok = false;
    return ok && file.commit();
}
