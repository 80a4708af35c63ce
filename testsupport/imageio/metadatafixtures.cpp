/*
 * Produces photographs loaded with metadata and reads them back for comparison. A plain image is
 * written first, then exiftool, run as a child process, adds the tags in place; camera maker notes
 * are made through Exiv2 instead, and the fullest photograph borrows one from a small helper JPEG.
 * For checking, exiftool's JSON listing is reduced to the tags that belong to the photo, and two
 * such listings are compared key by key. Argument files, helper images and thumbnails live in
 * temporary directories that last until the function using them returns.
 */
#include "imageio/metadatafixtures.h"
#include "imageio/imagefixtures.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>
#include <exiv2/exiv2.hpp>
#include <opencv2/imgproc.hpp>

namespace iotest {

namespace {

// Waits up to 120 seconds. A program that cannot start, runs out of time or crashes gives status
// -1, so a caller testing for 0 catches these along with exiftool's own error codes. Output is
// returned only if the process ended.
QByteArray exiftool(const QStringList& args, int* status = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("exiftool"), args);
    const bool ended = p.waitForFinished(120000);
    if (status)
        *status = ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return ended ? p.readAllStandardOutput() : QByteArray();
}

// Repeated options such as the keywords build up a list in the tag. The ancestors come through an
// argument file, since 3000 of them would make a command line of over 200,000 characters.
QStringList photoArguments(const QString& ancestorsFile, bool png)
{
    QStringList args{
        "-charset", "iptc=UTF8", "-IPTC:CodedCharacterSet=UTF8",
        // Exif: camera, lens, serial numbers, exposure, GPS.
        "-Exif:Make=Velmora Cam", "-Exif:Model=VX-1", "-Exif:LensModel=Zoom 24-70 f/2.8",
        "-Exif:SerialNumber=SN12345", "-Exif:LensSerialNumber=LS999", "-Exif:Artist=Jörg Müller",
        "-Exif:Copyright=© 2021 Jörg Müller – Zürich", "-Exif:ImageDescription=Grossmünster",
        "-Exif:DateTimeOriginal=2021:05:06 07:08:09", "-Exif:CreateDate=2021:05:06 07:08:09",
        "-Exif:ExposureTime=1/250", "-Exif:FNumber=5.6", "-Exif:ISO=200", "-Exif:FocalLength=35",
        "-Exif:XResolution=300", "-Exif:YResolution=300", "-Exif:ResolutionUnit=inches",
        "-GPSLatitude=47.3769", "-GPSLatitudeRef=N", "-GPSLongitude=8.5417", "-GPSLongitudeRef=E",
        "-GPSAltitude=408", "-GPSAltitudeRef=0", "-GPSTimeStamp=12:34:56", "-GPSDateStamp=2021:05:06",
        // IPTC in UTF-8.
        "-IPTC:ObjectName=Grossmünster", "-IPTC:Keywords=Zürich", "-IPTC:Keywords=Schweiz",
        "-IPTC:By-line=Jörg Müller", "-IPTC:City=Zürich", "-IPTC:CopyrightNotice=© 2021 Jörg Müller – Zürich",
        "-IPTC:Caption-Abstract=Blick auf Zürich – Grossmünster",
        // XMP of a cataloguing program.
        "-XMP:Rating=4", "-XMP:Label=Red", "-XMP-lr:HierarchicalSubject=Orte|Europa|Zürich",
        "-XMP-dc:Subject=Zürich", "-XMP-dc:Subject=Schweiz", "-XMP-dc:Title=Grossmünster",
        "-XMP-dc:Description=Das Grossmünster im Abendlicht", "-XMP-xmpMM:DocumentID=xmp.did:5A3F",
        "-XMP-xmpMM:InstanceID=xmp.iid:77C1", "-XMP-xmpMM:OriginalDocumentID=xmp.did:0B12",
        "-@", ancestorsFile};
    if (png)
        args << "-PNG:Author=Jörg Müller" << "-PNG:Description=Blick auf Zürich – Grossmünster"
             << "-PNG:Copyright=© 2021 Jörg Müller";
    return args;
}

} // namespace

bool writeMetadataPhoto(const QString& path, const cv::Mat& pixels)
{
    QTemporaryDir dir;
    const QString ancestors = dir.filePath("ancestors.args");
    QFile file(ancestors);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly))
        return false;
    QTextStream out(&file);
    // Hashing the counter gives ids that are distinct yet the same on each run, and += appends
    // each to the list. At 40 characters an id, 3000 make 120,000 bytes, more than the 65,535 that
    // one JPEG segment can span.
    for (int i = 0; i < kPhotoAncestors; ++i)
        out << "-XMP-photoshop:DocumentAncestors+=xmp.did:"
            << QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Md5).toHex().toUpper() << "\n";
    out.flush();
    // exiftool opens this file by name from another process, so the text must be flushed and the
    // file closed before it starts.
    file.close();
    if (!writeImage(path, pixels))
        return false;
    // Doubled -q silences messages, -m lets minor problems pass, and -overwrite_original keeps
    // exiftool from leaving a backup copy beside the photo.
    QStringList args{"-q", "-q", "-m", "-overwrite_original"};
    // The JFIF header carries a resolution of its own; it is set to the same 300 dpi that the Exif
    // tags state. The suffix tests here are case-sensitive.
    if (path.endsWith(".jpg"))
        args << "-JFIF:XResolution=300" << "-JFIF:YResolution=300" << "-JFIF:ResolutionUnit=inches";
    int status = -1;
    exiftool(args + photoArguments(ancestors, path.endsWith(".png")) + QStringList{path}, &status);
    return status == 0;
}

bool addMakerNote(const QString& path, bool canon)
{
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        // Existing metadata has to be loaded first: writeMetadata stores what the image object
        // holds, so tags not read here would be lost from the file.
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
        if (canon) {
            exif["Exif.Image.Make"] = "Canon";
            exif["Exif.Image.Model"] = "Canon EOS 5D";
            // Assigning to keys of the Canon group is enough: Exiv2 assembles the maker note from
            // them when it writes.
            exif["Exif.Canon.OwnerName"] = "Jane Owner";
            exif["Exif.Canon.FirmwareVersion"] = "Firmware Version 1.1.1";
            exif["Exif.Canon.ImageType"] = "Canon EOS 5D";
        } else {
            exif["Exif.Image.Make"] = "Acme Optics";
            exif["Exif.Image.Model"] = "A1";
            // Two entries, the first a text at an offset far beyond the note.
            unsigned char note[64] = {2, 0, 1, 0, 2, 0, 12, 0, 0, 0, 0x40, 0x01, 0, 0, 2, 0, 3, 0, 1, 0, 0, 0, 7};
            Exiv2::DataValue value(Exiv2::undefined);
            value.read(note, sizeof(note));
            exif.add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &value);
        }
        image->writeMetadata();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool writeEveryBlockPhoto(const QString& path, const cv::Mat& stored, int orientation)
{
    QTemporaryDir dir;
    const QString note = dir.filePath("note.jpg");
    const QString thumbnail = dir.filePath("thumbnail.jpg");
    cv::Mat small;
    // A quarter of the size with integer division, so 45 columns become 11; each side of the
    // picture must be at least 4 pixels.
    cv::resize(stored, small, cv::Size(stored.cols / 4, stored.rows / 4), 0, 0, cv::INTER_AREA);
    // The checks run left to right and stop at the first failure: the helper JPEG has to exist
    // before it can receive a maker note, and the photo itself is written last.
    if (!dir.isValid() || !writeImage(note, quadrants(16, 16)) || !addMakerNote(note, true)
        || !writeImage(thumbnail, small, {}, 90) || !writeMetadataPhoto(path, stored))
        return false;
    const QString width = QString::number(stored.cols), height = QString::number(stored.rows);
    // Options after -tagsFromFile with < or a bare name copy from the helper file, while those
    // with = set a value. Make and Model are copied along with the note so that they agree with
    // it, replacing the ones writeMetadataPhoto set. The # suffix writes the raw number, so
    // orientation 6 is given as 6 and not as its description.
    QStringList args{"-q", "-q", "-m", "-overwrite_original", "-tagsFromFile", note, "-MakerNotes",
                     "-IFD0:Make<Make", "-IFD0:Model<Model", "-XPTitle=Grossmünster", "-XPSubject=Abendlicht", "-XPKeywords=Zürich;Schweiz",
                     "-XPComment=Blick vom Fluss", "-XPAuthor=Jörg Müller", "-InteropIndex=R98",
                     "-InteropVersion=0100", "-Photoshop:CopyrightFlag=True",
                     "-Photoshop:URL=https://example.org/grossmuenster", "-IFD0:Orientation#=" + QString::number(orientation),
                     "-XMP-tiff:Orientation#=" + QString::number(orientation), "-ExifIFD:ExifImageWidth#=" + width,
                     "-ExifIFD:ExifImageHeight#=" + height, "-XMP-exif:ExifImageWidth#=" + width,
                     "-XMP-exif:ExifImageHeight#=" + height, "-XMP-tiff:ImageWidth#=" + width,
                     "-XMP-tiff:ImageHeight#=" + height};
    // <= makes exiftool take the value from the named file, here the thumbnail's bytes.
    if (!path.endsWith(".tif"))
        args << "-ThumbnailImage<=" + thumbnail;
    if (path.endsWith(".jpg"))
        args << "-Comment=Grossmünster, from the river";
    int status = -1;
    exiftool(args << path, &status);
    return status == 0;
}

namespace {

// True for a key to be left out of a comparison. Keys look like "Group:Tag"; the first list
// matches by prefix, so "ICC" covers every group that starts with it, while only the version is
// dropped from the ExifTool group.
bool describesTheWrittenImage(const QString& key)
{
    // exiftool's warnings stay: a written file must give it none.
    static const QStringList groups = {"SourceFile", "ExifTool:ExifToolVersion", "System:", "Composite:", "ICC"};
    for (const QString& g : groups)
        if (key.startsWith(g))
            return true;
    // The comment of a JPEG is the photo's.
    if (key.startsWith("File:"))
        return key != "File:Comment";
    static const QStringList tags = {
        // size and structure
        "ImageWidth", "ImageHeight", "ExifImageWidth", "ExifImageHeight", "BitsPerSample", "Compression",
        "PhotometricInterpretation", "StripOffsets", "StripByteCounts", "RowsPerStrip", "SamplesPerPixel",
        "PlanarConfiguration", "SubfileType", "SubIFD", "Predictor", "ExtraSamples", "SampleFormat", "BitDepth",
        "ColorType", "Filter", "Interlace", "ImageOffset", "YCbCrSubSampling", "YCbCrPositioning",
        // colour space
        "ColorSpace", "ICCProfileName", "SRGBRendering", "Gamma", "WhitePointX", "WhitePointY", "RedX", "RedY",
        "GreenX", "GreenY", "BlueX", "BlueY", "ProfileName",
        // orientation
        "Orientation",
        // dates of modification
        "ModifyDate", "MetadataDate"};
    // Compares the name after the colon, so a listed tag is dropped whatever its group:
    // "IFD0:Orientation" and "XMP-tiff:Orientation" both go. A key without a colon is compared
    // whole, as indexOf gives -1.
    return tags.contains(key.mid(key.indexOf(':') + 1));
}

QString shown(const QJsonValue& v)
{
    if (v.isUndefined())
        return QStringLiteral("(none)");
    if (v.isArray() && v.toArray().size() > 8)
        return QStringLiteral("[%1 items]").arg(v.toArray().size());
    // QJsonDocument serialises only arrays and objects, so a number is wrapped in an array and the
    // brackets cut off again: 4 becomes "[4]" and then "4".
    const QString text = v.isString() ? v.toString()
                                      : QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact))
                                            .mid(1)
                                            .chopped(1);
    // Text over 60 characters is cut to 57 plus three dots, 60 in all.
    return text.size() > 60 ? text.left(57) + "..." : text;
}

} // namespace

QJsonObject photoTags(const QString& path)
{
    // -j yields an array with one object per file, and only one file is asked for. If exiftool
    // fails or prints no JSON, the array is empty and so is the result; the exit status is not
    // consulted.
    const QJsonArray all = QJsonDocument::fromJson(exiftool({"-a", "-G1", "-j", "-m", path})).array();
    QJsonObject tags = all.isEmpty() ? QJsonObject() : all.first().toObject();
    // keys() returns a separate list, so removing entries inside the loop does not disturb the
    // iteration.
    for (const QString& key : tags.keys())
        if (describesTheWrittenImage(key))
            tags.remove(key);
    return tags;
}

std::map<QString, QString> tagDifferences(const QJsonObject& before, const QJsonObject& after)
{
    std::map<QString, QString> rows;
    QStringList keys = before.keys() + after.keys();
    keys.removeDuplicates();
    // A key that one side lacks yields an undefined value, which differs from any real one and so
    // gets a row. The full values are compared and only then shortened, so two lists of 3000 that
    // differ in one item give a row reading "[3000 items]" on both sides.
    for (const QString& key : keys)
        if (before.value(key) != after.value(key))
            rows[key] = shown(before.value(key)) + "  ->  " + shown(after.value(key));
    return rows;
}

} // namespace iotest
