// The JPEG writer of the export: libjpeg compression with the source file's
// Exif, IPTC and XMP blocks and the TImageSpec's ICC profile as markers.
#include "imageio/imageiomanager.h"
#include "imageio/savetime.h"

#include "cvutils.h"
#include "imageio/imagewritefailure.h"
#include "imageio/sourcemetadata.h"
#include "imageio/tatomicfile.h"
#include "imageio/tspecattributes.h"
#include "imageio/tsjpegwriter.h"

#include <QtCore/QDebug>
#include <QtCore/QFile>

#include <OpenImageIO/tiffutils.h>
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

void ImageIOManager::resmeta_to_density(OIIO::ImageSpec& spec, jpeg_compress_struct& cinfo)
{
    // A damaged file's resolution may be any number: it is read as a whole
    // number of dots that an int holds, then halved below with its ratio kept.
    const auto dots = [](float v) { return std::isfinite(v) && v > 0.f ? int(std::min(v, 1e9f)) : 0; };
    int x = dots(TSpecAttributes::getFloat(spec, "XResolution", 0.f));
    int y = dots(TSpecAttributes::getFloat(spec, "YResolution", float(x)));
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
    const auto source = SourceMetadata::read(srcPath);
    return outputToJPEG(source.get(), outPath, specIn, outColorSpace, quality, image);
}

bool ImageIOManager::outputToJPEG(const SourceMetadata* source, const QString& outPath,
                                  const OIIO::ImageSpec& specIn, const int outColorSpace, const int quality,
                                  cv::Mat& image)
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
    return outputToJPEG(source, outPath, specIn, outColorSpace, quality,
                        [&](TSJpegWriter& writer) { return writer.writeRows(image); });
}

namespace {
// The JFIF density and unit from the image spec's resolution or, where it
// has none, from the source's Exif resolution or JFIF density (72 without
// either); the image spec is told the density written.
void setDensity(OIIO::ImageSpec& spec, jpeg_compress_struct& cinfo, const SourceMetadata& source,
                const Exiv2::ExifData& exif)
{
    // The unit as text, or as the TIFF code an Exif block gives (2 inch, 3 cm).
    const OIIO::ParamValue* unitAttribute = spec.find_attribute("ResolutionUnit");
    if (unitAttribute && unitAttribute->type() != OIIO::TypeString) {
        const int code = TSpecAttributes::getInt(spec, "ResolutionUnit", 1);
        cinfo.density_unit = code == 2 ? 1 : code == 3 ? 2 : 0;
    } else {
        const QString unit = QString::fromStdString(spec.get_string_attribute("ResolutionUnit"));
        cinfo.density_unit = unit.compare(QLatin1String("in"), Qt::CaseInsensitive) == 0 ? 1
            : unit.compare(QLatin1String("cm"), Qt::CaseInsensitive) == 0               ? 2
                                                                                          : 0;
    }
    // A JFIF header without a unit beside an Exif resolution with one: the
    // resolution is the Exif one, in its unit.
    const std::optional<float> exifUnit = exifNumber(exif, "Exif.Image.ResolutionUnit");
    if (cinfo.density_unit == 0 && exifUnit && (*exifUnit == 2.f || *exifUnit == 3.f)
        && exifNumber(exif, "Exif.Image.XResolution") && exifNumber(exif, "Exif.Image.YResolution")) {
        cinfo.density_unit = *exifUnit == 2.f ? 1 : 2;
        spec.attribute("XResolution", *exifNumber(exif, "Exif.Image.XResolution"));
        spec.attribute("YResolution", *exifNumber(exif, "Exif.Image.YResolution"));
    }

    if (TSpecAttributes::getFloat(spec, "XResolution", 0.f) < 1.f || TSpecAttributes::getFloat(spec, "YResolution", 0.f) < 1.f)
        setSourceResolution(spec, source, exif);

    ImageIOManager::resmeta_to_density(spec, cinfo);
    if (cinfo.X_density > 0 && cinfo.Y_density > 0) {
        spec.attribute("XResolution", float(cinfo.X_density));
        spec.attribute("YResolution", float(cinfo.Y_density));
        const float ratio = float(cinfo.Y_density) / float(cinfo.X_density);
        if (ratio != 1.f)
            spec.attribute("PixelAspectRatio", ratio);
        spec.attribute("ResolutionUnit", cinfo.density_unit == 0 ? 1 : cinfo.density_unit == 2 ? 3 : 2);
    }
}

// The luminance subsampling factors the image spec's "jpeg:subsampling"
// names; 0 for none that is known (the writer's default stays).
std::pair<int, int> subsamplingOf(const OIIO::ImageSpec& spec)
{
    struct Subsampling
    {
        const char* name;
        int h, v;
    };
    static const Subsampling kKnown[] = {{"4:4:4", 1, 1}, {"4:2:2", 2, 1}, {"4:2:0", 2, 2}, {"4:1:1", 4, 1}};
    const std::string name = spec.get_string_attribute("jpeg:subsampling");
    for (const Subsampling& s : kKnown)
        if (name == s.name)
            return {s.h, s.v};
    return {0, 0};
}

// Ends the compression: finished when every step so far succeeded, otherwise
// abandoned, with libjpeg's reason logged.
bool finishCompression(TSJpegWriter& writer, bool ok)
{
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
    return ok;
}
} // namespace

bool ImageIOManager::outputToJPEG(const SourceMetadata* metadata, const QString& outPath,
                                  const OIIO::ImageSpec& specIn, const int outColorSpace, const int quality,
                                  const std::function<bool(TSJpegWriter&)>& writeRows)
{
    // The destination first: a folder that cannot take the file is the
    // reason, whatever else fails after it.
    TAtomicFile file(outPath);
    if (!file.isValid()) {
        qWarning() << "Unable to open file" << outPath << "for writing";
        return false;
    }
    if (!metadata) {
        noteImageWriteFailure(ImageWriteFailure::MetadataUnreadable);
        return false;
    }
    const QString srcPath = metadata->path();
    const std::unique_ptr<Exiv2::Image> source = metadata->image();
    Exiv2::ExifData& exif = source->exifData();
    qDebug() << "exifData count: " << exif.count();
    qDebug() << "iptcData count: " << source->iptcData().count();
    qDebug() << "xmpData count: " << source->xmpData().count();
    logWhatTheFormatCannotHold(*metadata, QStringLiteral("JPEG"));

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

    FILE* out = file.openStream();
    if (!out) {
        noteImageWriteFailure(imageWriteFailureOf(errno));
        qWarning() << "Unable to open file" << outPath << "for writing";
        return false;
    }

    bool ok = false;
    {
        TSJpegWriter writer;
        ok = writer.create(out) && writer.setDefaults(spec.width, spec.height, components);
        jpeg_compress_struct& cinfo = writer.cinfo();

        setDensity(spec, cinfo, *metadata, exif);
        // One resolution in the file: the Exif block says what JFIF says.
        if (!exif.empty() && cinfo.X_density > 0 && cinfo.Y_density > 0) {
            exif["Exif.Image.XResolution"] = Exiv2::URational(cinfo.X_density, 1);
            exif["Exif.Image.YResolution"] = Exiv2::URational(cinfo.Y_density, 1);
            exif["Exif.Image.ResolutionUnit"] =
                uint16_t(cinfo.density_unit == 1 ? 2 : cinfo.density_unit == 2 ? 3 : 1);
        }
        // A JFIF file's chroma lies centred between the luma samples it was
        // subsampled from, whatever the source said of its own.
        if (!exif.empty())
            exif["Exif.Image.YCbCrPositioning"] = uint16_t(1);

        int q = quality;
        if (spec.find_attribute("CompressionQuality"))
            q = TSpecAttributes::getInt(spec, "CompressionQuality", quality);
        qDebug() << "CompressionQuality:" << q;
        ok = ok && writer.setQuality(q);

        const int colorSpaceTag = outColorSpace == 1 ? 1 : outColorSpace == 2 ? 2 : 65535;
        spec.attribute("Exif:ColorSpace", colorSpaceTag);
        if (exif.findKey(Exiv2::ExifKey("Exif.Photo.ColorSpace")) != exif.end())
            exif["Exif.Photo.ColorSpace"] = uint16_t(colorSpaceTag);
        setWrittenPictureSize(exif, spec.width, spec.height);

        if (components == 3) {
            const std::pair<int, int> factors = subsamplingOf(spec);
            if (factors.first)
                ok = ok && writer.setSubsampling(factors.first, factors.second);
            qDebug() << "out open: set_colorspace";
        }

        qDebug() << "out open: start_compress";
        ok = ok && writer.start();

        spec.attribute("Exif:PixelXDimension", OIIO::TypeUInt, &spec.width);
        spec.attribute("Exif:PixelYDimension", OIIO::TypeUInt, &spec.height);
        spec.attribute("Software", "Velmora Labs");
        spec.attribute("DateTime",
                       saveTimeText().toStdString());

        // The source's XMP and IPTC, as the file holds them; a source
        // without XMP gets a packet of the image spec.
        std::string xmp = sourceXmpPacket(*source, srcPath, spec);
        if (xmp.empty())
            xmp = OIIO::encode_xmp(spec, true);
        // A JPEG's own comment stays as it is (none stays none); another
        // source's description becomes the comment.
        std::optional<std::string> comment;
        if (source->mimeType() == "image/jpeg")
            comment = source->comment();
        const QByteArray iim = sourceIptcBlock(*source);
        const QByteArray resources = writtenPhotoshopResources(sourcePhotoshopResources(*source), iim, IptcResource::Holds);
        ok = ok && do_write_marker(spec, cinfo, exif, xmp, iim, comment, resources);

        ok = finishCompression(writer, ok && writeRows(writer));
    }
    // A full disk may only show when the buffered rest is written out.
    if (std::fclose(out) != 0)
        ok = false;
    return ok && file.commit();
}
