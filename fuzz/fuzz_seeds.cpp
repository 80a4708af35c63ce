// Writes the fuzzer's seed corpus: small crops of the shared photographs in each
// format the reader takes, some with Exif, IPTC and XMP metadata, with
// truncated and bit-flipped copies.
//   fuzz_seeds <photos folder> <corpus folder>
#include "fuzzinput.h"
#include <OpenImageIO/imageio.h>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <opencv2/core.hpp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

// The result becomes a seed's first byte. A suffix missing from kSuffixes gives 0, the same as the
// table's first entry, so a new variant's suffix has to be in that table.
int suffixIndex(const char* suffix)
{
    for (size_t i = 0; i < vlfuzz::kSuffixCount; ++i)
        if (std::strcmp(vlfuzz::kSuffixes[i], suffix) == 0)
            return int(i);
    return 0;
}

// Goes through a temporary file because OpenImageIO picks the writer from the file name's suffix.
// The pixels are passed without strides, so m must be continuous, as the matrices built in main
// are. When a step fails the result is empty and main skips the variant.
QByteArray encode(const cv::Mat& m, const char* suffix, const std::function<void(OIIO::ImageSpec&)>& edit)
{
    const QString tmp = QDir::temp().filePath(QStringLiteral("vl-seed.") + suffix);
    const OIIO::TypeDesc type = m.depth() == CV_16U ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
    OIIO::ImageSpec spec(m.cols, m.rows, m.channels(), type);
    // Variants listed with {} carry an empty function, which tests false and leaves the spec at
    // its defaults.
    if (edit)
        edit(spec);
    auto out = OIIO::ImageOutput::create(tmp.toStdString());
    // The result of close() counts too, because a writer may finish the file only there.
    if (!out || !out->open(tmp.toStdString(), spec) || !out->write_image(type, m.data) || !out->close())
        return QByteArray();
    QFile f(tmp);
    const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    f.remove();
    return bytes;
}

// The harness takes the flags from data[1], so the suffix index and the flags must stay the two
// leading bytes, with the image file after them.
void save(const QDir& corpus, const QString& name, const char* suffix, uint8_t flags, const QByteArray& file)
{
    QByteArray bytes;
    bytes.append(char(suffixIndex(suffix)));
    bytes.append(char(flags));
    bytes.append(file);
    QFile f(corpus.filePath(name));
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// Exif, IPTC and XMP fields as a camera and a cataloguing program leave them.
void withMetadata(OIIO::ImageSpec& spec)
{
    spec.attribute("Make", "Velmora");
    spec.attribute("Model", "Fuzz 1");
    spec.attribute("ImageDescription", "A crop");
    spec.attribute("Exif:DateTimeOriginal", "2024:05:01 10:20:30");
    spec.attribute("Exif:ColorSpace", 1);
    spec.attribute("XResolution", 240.f);
    spec.attribute("YResolution", 240.f);
    spec.attribute("ResolutionUnit", "in");
    spec.attribute("IPTC:Caption", "Harbour at dawn");
    spec.attribute("Keywords", "harbour; dawn");
    spec.attribute("Orientation", 3);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds <photos folder> <corpus folder>\n");
        return 2;
    }
    const QDir photos(QString::fromLocal8Bit(argv[1]));
    QDir corpus(QString::fromLocal8Bit(argv[2]));
    corpus.mkpath(".");
    int written = 0;
    for (const QString& name : photos.entryList({"*.png", "*.jpg"}, QDir::Files, QDir::Name)) {
        auto in = OIIO::ImageInput::open(photos.filePath(name).toStdString());
        // read_image below asks for channels 0 to 2, so grey images are passed over.
        if (!in || in->spec().nchannels < 3)
            continue;
        const OIIO::ImageSpec& s = in->spec();
        cv::Mat full(s.height, s.width, CV_8UC3);
        if (!in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, full.data))
            continue;
        // A 40 x 30 window about the centre: a 400 x 300 photo gives x 180 to 219 and y 135 to
        // 164. A photo smaller than the window would make OpenCV throw. clone() makes the rows
        // continuous, which encode() needs.
        const cv::Mat crop = full(cv::Rect(full.cols / 2 - 20, full.rows / 2 - 15, 40, 30)).clone();
        cv::Mat crop16, rgba(crop.rows, crop.cols, CV_8UC4);
        // 257 stretches 8 bits over the full 16-bit range: 255 * 257 = 65535.
        crop.convertTo(crop16, CV_16U, 257);
        // Pairs of source and target channel; the last pair copies channel 0 into alpha as well,
        // so that alpha varies over the crop.
        const int fromTo[] = {0, 0, 1, 1, 2, 2, 0, 3};
        cv::mixChannels(&crop, 1, &rgba, 1, fromTo, 4);
        struct Variant {
            const char* tag;
            const char* suffix;
            cv::Mat pixels;
            std::function<void(OIIO::ImageSpec&)> edit;
            // How the harness is to read the file, not how it is stored: "rgba16" is an 8-bit PNG
            // read with Read16 set.
            uint8_t flags;
        };
        const Variant variants[] = {
            {"q90", "jpg", crop, [](OIIO::ImageSpec& sp) { sp.attribute("Compression", "jpeg:90"); }, 0},
            {"orient6", "jpg", crop, [](OIIO::ImageSpec& sp) { sp.attribute("Orientation", 6); }, vlfuzz::Read16},
            {"rgb", "png", crop, {}, 1 << vlfuzz::OutputShift},
            {"rgba16", "png", rgba, {}, vlfuzz::Read16 | vlfuzz::DropAlpha},
            {"none", "tif", crop, [](OIIO::ImageSpec& sp) { sp.attribute("compression", "none"); }, 0},
            {"zip16", "tif", crop16, [](OIIO::ImageSpec& sp) { sp.attribute("compression", "zip"); },
             vlfuzz::Read16},
            {"tiled", "tif", rgba, [](OIIO::ImageSpec& sp) { sp.tile_width = sp.tile_height = 16; },
             2 << vlfuzz::OutputShift},
            {"j2k", "jp2", crop, {}, 0},
            {"meta", "jpg", crop, withMetadata, 0},
            {"meta", "tif", crop16, withMetadata, vlfuzz::Read16},
            {"meta", "png", crop, withMetadata, 0},
        };
        const QString stem = QFileInfo(name).completeBaseName();
        for (const Variant& v : variants) {
            const QByteArray file = encode(v.pixels, v.suffix, v.edit);
            if (file.isEmpty())
                continue;
            const QString base = stem + "-" + v.tag;
            save(corpus, base, v.suffix, v.flags, file);
            // Keeps the first two thirds, so the headers are mostly whole and the pixel data ends
            // early.
            save(corpus, base + "-cut", v.suffix, v.flags, file.left(file.size() * 2 / 3));
            QByteArray flipped = file;
            // Flips one bit at 5/8, 6/8 and 7/8 of the file: in 800 bytes, bit 1 of byte 500, bit
            // 2 of byte 600 and bit 3 of byte 700. The front half stays intact, so the reader gets
            // past the headers.
            for (int k = 1; k <= 3; ++k) {
                const int at = flipped.size() / 2 + k * flipped.size() / 8;
                if (at < flipped.size())
                    flipped[at] = char(flipped[at] ^ (1 << k));
            }
            save(corpus, base + "-flip", v.suffix, v.flags, flipped);
            written += 3;
        }
    }
    std::printf("%d seeds in %s\n", written, argv[2]);
    return written > 0 ? 0 : 1;
}
