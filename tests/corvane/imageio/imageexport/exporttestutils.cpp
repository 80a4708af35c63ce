/*
 * Makes source images, saves them through the program's own export and reads the results back with
 * independent tools: OpenImageIO for pixels, exiftool and oiiotool as child processes, libjpeg for
 * quantisation tables. Saving goes through openUpright first, so the pixels and the image spec
 * handed to the export come from the same read. A file that cannot be opened or read gives an
 * empty value, which callers have to check. useWorkingProfile changes Workspace for the rest of
 * the process, while withFileSizeLimit puts back what it changed.
 */
#include "exporttestutils.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <OpenImageIO/imageio.h>
#include <exiv2/exiv2.hpp>
#include <opencv2/imgproc.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <lcms2.h>
#include "corvane/corvaneresources.h"
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/timagespec.h"
#include "corvane/imageio/workspace.h"
#include <sys/resource.h>

namespace vltest {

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
    // A newly allocated cv::Mat has no gaps between its rows, so read_image can fill it in one
    // call with its default strides.
    cv::Mat m(spec.height, spec.width, CV_MAKETYPE(sixteen ? CV_16U : CV_8U, spec.nchannels));
    if (!in->read_image(0, 0, 0, spec.nchannels, sixteen ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8,
                        m.data))
        return cv::Mat();
    return m;
}

cv::Mat readImage8(const QString& path) { return readImage(path, false); }
cv::Mat readImage16(const QString& path) { return readImage(path, true); }

cv::Mat readStoredSamples(const QString& path)
{
    OIIO::ImageSpec config;
    // A reader takes this hint at open, so it travels in the config and cannot be set afterwards.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path.toStdString(), &config);
    if (!in)
        return cv::Mat();
    const OIIO::ImageSpec& s = in->spec();
    // Samples of two bytes are read as 16 bits; other formats arrive converted to 8.
    const bool sixteen = s.format.size() == 2;
    cv::Mat m(s.height, s.width, CV_MAKETYPE(sixteen ? CV_16U : CV_8U, s.nchannels));
    return in->read_image(0, 0, 0, s.nchannels, sixteen ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8, m.data)
               ? m
               : cv::Mat();
}

QByteArray runTool(const QString& program, const QStringList& args, int* exitCode)
{
    QProcess p;
    p.start(program, args);
    // False after 60 seconds, but also when the program could not be started; both give -1. A tool
    // that ends with an error code still returns its output, so only exitCode tells.
    if (!p.waitForFinished(60000)) {
        if (exitCode)
            *exitCode = -1;
        return QByteArray();
    }
    if (exitCode)
        *exitCode = p.exitCode();
    return p.readAllStandardOutput();
}

QStringList exiftoolWarnings(const QString& path)
{
    const QString text = QString::fromUtf8(runTool("exiftool", {"-a", "-G1", "-validate", "-warning", path}));
    QStringList lines;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
        if (!line.contains("Validate "))
            lines << line;
    return lines;
}

cv::Mat openUpright(const QString& path, TImageSpec& spec)
{
    QString colorSpaceName;
    bool converted = false;
    return ImageIOManager::loadFile(path, spec, colorSpaceName, converted, TSMat::ColorSpace(0), false, true, false);
}

QString saveLikeTheProgram(const QString& photo, const QString& dir, const QString& target)
{
    TImageSpec spec;
    const cv::Mat pixels = openUpright(photo, spec);
    if (pixels.empty())
        return QString();
    int space = target.isEmpty() ? -1 : 1;
    // Apply passes the photo as both output and source, and keeps its depth: a uint16 sample has
    // size 2 and gives 1, a uint8 sample has size 1 and gives 0.
    if (target.isEmpty())
        return ImageIOManager::exportImage(false, photo, photo, pixels, spec, space, 300,
                                           spec.imageSpec().format.size() >= 2 ? 1 : 0, 90, 1, 60, 0, 0, false, true,
                                           true)
            ? photo
            : QString();
    const QString out = dir + "/saved." + target;
    return ImageIOManager::exportImage(true, out, photo, pixels, spec, space, 300, 0, 90, 1, 60, 0, 0, true, false,
                                       false)
        ? out
        : QString();
}

QStringList pageHashes(const QString& file)
{
    // With -a oiiotool goes through every subimage, so the hashes come in page order.
    const QString info = QString::fromUtf8(runTool("oiiotool", {"--info", "-v", "-a", "--hash", file}));
    QStringList found;
    QRegularExpressionMatchIterator it = QRegularExpression("SHA-1: ([0-9A-F]+)").globalMatch(info);
    while (it.hasNext())
        found << it.next().captured(1);
    return found;
}

QJsonObject exiftool(const QString& path, const QStringList& extraArgs)
{
    const QByteArray out = runTool("exiftool", QStringList{"-a", "-G1", "-j"} + extraArgs + QStringList{path});
    // exiftool's JSON is an array with one object for each file. Output that does not parse
    // becomes an empty array, and so an empty object.
    const QJsonArray arr = QJsonDocument::fromJson(out).array();
    return arr.isEmpty() ? QJsonObject() : arr.first().toObject();
}


void makeMetadataSource(const QString& path, const QByteArray& icc, int width, int height)
{
    cv::Mat pixels(height, width, CV_8UC3);
    // Integer division keeps the ramps just under full scale: at width 160 the last column is 159
    // * 255 / 160 = 253.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 255 / width), uchar(y * 255 / height), 90);
    const auto writeJpeg = [](const QString& file, const cv::Mat& m) {
        auto out = OIIO::ImageOutput::create("jpg");
        OIIO::ImageSpec spec(m.cols, m.rows, 3, OIIO::TypeDesc::UINT8);
        out->open(file.toStdString(), spec);
        out->write_image(OIIO::TypeDesc::UINT8, m.data);
        out->close();
    };
    writeJpeg(path, pixels);
    const QString thumb = path + ".thumb.jpg";
    cv::Mat small;
    cv::resize(pixels, small, cv::Size(40, 30));
    writeJpeg(thumb, small);

    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Velmora Test Camera";
    exif["Exif.Image.Model"] = "VT-1";
    // The C++ type chooses the Exif type: uint16_t is stored as a SHORT, which this tag requires.
    exif["Exif.Image.Orientation"] = uint16_t(6);
    exif["Exif.Image.XResolution"] = Exiv2::URational(240, 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(240, 1);
    exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
    Exiv2::DataValue dngVersion(Exiv2::unsignedByte);
    dngVersion.read("1 4 0 0");
    exif.add(Exiv2::ExifKey("Exif.Image.DNGVersion"), &dngVersion);
    exif["Exif.Photo.DateTimeOriginal"] = "2021:05:06 07:08:09";
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
    exif["Exif.Photo.ColorSpace"] = uint16_t(1);
    Exiv2::URationalValue lat;
    // Degrees, minutes and seconds as fractions: 2400/100 is 24 seconds, so 48 + 51/60 + 24/3600 =
    // 48.8567 degrees. The hemisphere is in the Ref tag, not in a sign.
    lat.read("48/1 51/1 2400/100");
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &lat);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    Exiv2::URationalValue lon;
    lon.read("2/1 21/1 792/100");
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"), &lon);
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    // Reads the thumbnail file into exif, so it has to come before setExifData copies exif and
    // before the file is removed.
    Exiv2::ExifThumb(exif).setJpegThumbnail(QFile::encodeName(thumb).toStdString());
    image->setExifData(exif);
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.Keywords"] = "cat";
    iptc["Iptc.Application2.Caption"] = "A cat on a chair";
    image->setIptcData(iptc);
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.title"] = "lang=x-default Chelsea";
    xmp["Xmp.dc.creator"] = "Test Author";
    image->setXmpData(xmp);
    if (!icc.isEmpty()) {
        Exiv2::DataBuf buf(reinterpret_cast<const Exiv2::byte*>(icc.constData()), icc.size());
        image->setIccProfile(buf, false);
    }
    // The set calls above change only the image object; this writes them to the file.
    image->writeMetadata();
    QFile::remove(thumb);
}

void withFileSizeLimit(unsigned long bytes, const std::function<void()>& fn)
{
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error instead.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    // Starting from the old values keeps the hard limit, so the soft one can be raised again after
    // fn. The limit covers the whole process, other threads included.
    struct rlimit limited = old;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
    fn();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
}


void useWorkingProfile()
{
    // The static's initialiser runs once, so later calls leave the profile as it is.
    static const bool done = [] {
        // The bytes go into the Workspace member first, so the pointer given to open outlives this
        // call.
        Workspace::m_workingICCData = iccResource("ProPhoto.icc");
        Workspace::m_colorManagementSystem.getWorkingProfile().open(Workspace::m_workingICCData.constData(),
                                                                    Workspace::m_workingICCData.size());
        return true;
    }();
    (void)done;
}

QByteArray iccResource(const QString& name)
{
    // Paths starting with ":/" are looked up among the registered Qt resources, so registration
    // comes before the read.
    CorvaneResources::registerAll();
    return readFile(QStringLiteral(":/corvane/imageio/iccs/") + name);
}

QByteArray displayP3Profile()
{
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // The sRGB curve as lcms type 4 takes it: exponent, a, b, c, then the threshold. Above 0.04045
    // a value becomes (a * x + b) ^ 2.4, below it c * x; at the threshold both give about 0.0031.
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    // One curve serves all three channels, so it is freed once.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", "Display P3");
    cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsUInt32Number size = 0;
    // Without a buffer this call only reports the size needed; the second one writes the bytes.
    cmsSaveProfileToMem(p, nullptr, &size);
    QByteArray bytes(int(size), 0);
    cmsSaveProfileToMem(p, bytes.data(), &size);
    cmsCloseProfile(p);
    cmsFreeToneCurve(curve);
    return bytes;
}

std::vector<int> jpegLuminanceQuantizer(const QString& path)
{
    std::vector<int> out;
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!f)
        return out;
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    // libjpeg's standard handler exits the process on a fatal error, so the path must lead to a
    // JPEG.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    // The header read goes up to the first scan, by which point the tables it needs have been
    // loaded; no pixels are decoded.
    if (jpeg_read_header(&d, TRUE) == JPEG_HEADER_OK && d.quant_tbl_ptrs[0])
        out.assign(d.quant_tbl_ptrs[0]->quantval, d.quant_tbl_ptrs[0]->quantval + 64);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return out;
}

std::vector<int> libjpegLuminanceQuantizer(int quality)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // jpeg_set_defaults reads the input colour space, so it is set before. The quality follows,
    // because the defaults install tables of their own.
    c.in_color_space = JCS_RGB;
    c.input_components = 3;
    jpeg_set_defaults(&c);
    // TRUE holds entries to 255, the baseline limit. Quality 90 scales the base table to 200 - 2 *
    // 90 = 20 percent, so its first entry 16 becomes (16 * 20 + 50) / 100 = 3.
    jpeg_set_quality(&c, quality, TRUE);
    std::vector<int> out(c.quant_tbl_ptrs[0]->quantval, c.quant_tbl_ptrs[0]->quantval + 64);
    jpeg_destroy_compress(&c);
    return out;
}

}
