// JPEG 2000 files of many layouts made at run time with libopenjp2, read by
// the image reader and compared with what opj_decompress decodes: each
// either opens with its pixels or is refused naming what it declares.
#include "corvane/imageio/imageiomanager.h"
#include "imageio/imageiotestsupport.h"
#include "imageio/jp2layouts.h"
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace iotest;

namespace {

struct Jp2Row {
    const char* name;
    Jp2Layout layout;
    // Empty: opens with opj_decompress's pixels; else the refusal names this.
    const char* refusedFor = "";
    // The colr box's enumerated space written over the one the encoder wrote.
    int colourSpaceInFile = 0;
};

Jp2Layout jp2Layout(std::function<void(Jp2Layout&)> edit)
{
    Jp2Layout l;
    edit(l);
    return l;
}

// Writes `space` over the enumerated space of the file's first colr box.
bool patchColourSpace(const QString& path, quint32 space)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = f.readAll();
    const int at = bytes.indexOf("colr");
    if (at < 0 || bytes.at(at + 4) != 1)
        return false;
    for (int i = 0; i < 4; ++i)
        bytes[at + 7 + i] = char(space >> (24 - 8 * i));
    return f.seek(0) && f.write(bytes) == bytes.size();
}

// The reference's components as the reader hands them: grey widened to RGB,
// signed values offset, scaled to 8 or 16 bits as the reader scales them
// (at 16 bits, samples of up to 8 bits as their 8-bit value times 257).
cv::Mat jp2Expected(const std::vector<cv::Mat>& components, const Jp2Layout& l, bool sixteen)
{
    const int top = (1 << l.precision) - 1;
    const int offset = l.isSigned ? 1 << (l.precision - 1) : 0;
    std::vector<cv::Mat> planes;
    for (const cv::Mat& c : components) {
        cv::Mat p(c.size(), sixteen ? CV_16U : CV_8U);
        for (int y = 0; y < c.rows; ++y)
            for (int x = 0; x < c.cols; ++x) {
                const int v = std::clamp(c.at<int>(y, x) + offset, 0, top);
                const int eight = int(v * 255.0 / top + 0.5);
                const int value = !sixteen ? eight : l.precision <= 8 ? eight * 257 : int(v * 65535.0 / top + 0.5);
                if (sixteen)
                    p.at<ushort>(y, x) = ushort(value);
                else
                    p.at<uchar>(y, x) = uchar(value);
            }
        planes.push_back(p);
    }
    if (planes.size() <= 2)
        planes.insert(planes.begin() + 1, {planes[0], planes[0]});
    cv::Mat out;
    cv::merge(planes, out);
    return out;
}

class Jp2Reader : public ::testing::Test
{
protected:
    void SetUp() override { useProPhotoWorkingSpace(); }
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

} // namespace

// Every declaration of the file decides the picture: the image and tile
// origins, the channel definition (which component is the alpha, and whether
// it is premultiplied), the colour specification, subsampling, depth and
// sign. Values the reader cannot follow are refused in words.
TEST_F(Jp2Reader, DeclarationsAreFollowedOrRefusedLikeOpjDecompress)
{
    const std::vector<cv::Point> s420 = {{1, 1}, {2, 2}, {2, 2}}, s422 = {{1, 1}, {2, 1}, {2, 1}};
    const Jp2Row rows[] = {
        {"rgb8", jp2Layout([](Jp2Layout&) {})},
        {"rgb8 codestream", jp2Layout([](Jp2Layout& l) { l.codestream = true; })},
        {"rgba8 opacity", jp2Layout([](Jp2Layout& l) { l.components = 4, l.alpha = {0, 0, 0, 1}; })},
        {"rgba8 premultiplied", jp2Layout([](Jp2Layout& l) { l.components = 4, l.alpha = {0, 0, 0, 2}; })},
        {"rgba16 opacity", jp2Layout([](Jp2Layout& l) { l.components = 4, l.precision = 16, l.alpha = {0, 0, 0, 1}; })},
        {"rgba12 premultiplied", jp2Layout([](Jp2Layout& l) { l.components = 4, l.precision = 12, l.alpha = {0, 0, 0, 2}; })},
        {"rgba8 codestream", jp2Layout([](Jp2Layout& l) { l.components = 4, l.codestream = true; })},
        {"grey8", jp2Layout([](Jp2Layout& l) { l.components = 1, l.colourSpace = 2; })},
        {"grey4", jp2Layout([](Jp2Layout& l) { l.components = 1, l.colourSpace = 2, l.precision = 4; })},
        {"grey12 signed", jp2Layout([](Jp2Layout& l) { l.components = 1, l.colourSpace = 2, l.precision = 12, l.isSigned = true; })},
        {"rgb8 signed", jp2Layout([](Jp2Layout& l) { l.isSigned = true; })},
        {"rgb12", jp2Layout([](Jp2Layout& l) { l.precision = 12; })},
        {"rgb8 origin 7,5 tiles from 3,2",
         jp2Layout([](Jp2Layout& l) { l.width = 100, l.height = 60, l.origin = {7, 5}, l.tileOrigin = {3, 2}, l.tile = {100, 60}; })},
        {"rgba8 origin 9,4 tiles 16 from 5,1",
         jp2Layout([](Jp2Layout& l) {
             l.width = 50, l.height = 37, l.origin = {9, 4}, l.tileOrigin = {5, 1}, l.tile = {16, 16};
             l.components = 4, l.alpha = {0, 0, 0, 1};
         })},
        {"sycc 4:2:0 odd size", jp2Layout([&](Jp2Layout& l) { l.width = 333, l.height = 271, l.colourSpace = 3, l.subsampling = s420; })},
        {"sycc 4:2:2 odd size", jp2Layout([&](Jp2Layout& l) { l.width = 41, l.height = 33, l.colourSpace = 3, l.subsampling = s422; })},
        {"sycc 4:2:0 origin 4,2", jp2Layout([&](Jp2Layout& l) { l.width = 41, l.height = 33, l.origin = {4, 2}, l.colourSpace = 3, l.subsampling = s420; })},
        {"sycc 4:4:4", jp2Layout([](Jp2Layout& l) { l.colourSpace = 3; })},
        {"ycc 4:2:0 codestream", jp2Layout([&](Jp2Layout& l) { l.width = 41, l.height = 33, l.codestream = true, l.colourSpace = 0, l.subsampling = s420; })},
        // Refused in words.
        {"cmyk8", jp2Layout([](Jp2Layout& l) { l.components = 4; }), "CMYK", 12},
        {"esycc8", jp2Layout([](Jp2Layout&) {}), "e-sYCC", 24},
        {"lab8", jp2Layout([](Jp2Layout&) {}), "CIE Lab", 14},
        {"unknown space 99", jp2Layout([](Jp2Layout&) {}), "colour space 99", 99},
        {"rgb with subsampled colours", jp2Layout([&](Jp2Layout& l) { l.width = 41, l.height = 33, l.subsampling = s420; }), "subsampled"},
        {"rgba + channel of no stated meaning", jp2Layout([](Jp2Layout& l) { l.components = 5, l.alpha = {0, 0, 0, 1, 0}; }), "no stated meaning"},
        {"rgb + extra component", jp2Layout([](Jp2Layout& l) { l.components = 5; }), "5 components"},
        // OpenImageIO's reader, which opens the file, takes no two components.
        {"grey alpha opacity", jp2Layout([](Jp2Layout& l) { l.components = 2, l.colourSpace = 2, l.alpha = {0, 1}; }),
         "2 components"},
    };
    for (const Jp2Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString file = path(QString::fromLatin1(r.name).replace(' ', '_').replace(':', '-')
                                  + (r.layout.codestream ? ".j2k" : ".jp2"));
        ASSERT_TRUE(writeJp2(file, r.layout, unsigned(qHash(QString::fromLatin1(r.name)))));
        if (r.colourSpaceInFile)
            ASSERT_TRUE(patchColourSpace(file, quint32(r.colourSpaceInFile)));
        if (*r.refusedFor) {
            expectRefusedNaming(file, r.refusedFor);
            continue;
        }
        QString why;
        const std::vector<cv::Mat> reference = opjDecompressComponents(file, &why);
        ASSERT_FALSE(reference.empty()) << why.toStdString();
        ASSERT_EQ(reference[0].size(), cv::Size(r.layout.width, r.layout.height));
        const bool premultiplied = !r.layout.alpha.empty() && r.layout.alpha.back() == 2;
        for (const bool sixteen : {false, true}) {
            SCOPED_TRACE(sixteen ? "16-bit read" : "8-bit read");
            const StoredRead got = storedPicture(file, sixteen);
            ASSERT_FALSE(got.image.empty()) << int(got.failure);
            const cv::Mat expected = jp2Expected(reference, r.layout, sixteen);
            ASSERT_EQ(got.image.size(), expected.size());
            ASSERT_EQ(got.image.type(), expected.type());
            // Premultiplied colours are handed divided by the alpha: multiplied
            // again, they are the stored ones within a level's rounding.
            const cv::Mat compared = premultiplied ? ImageIOManager::associatedAlpha(got.image) : got.image;
            EXPECT_LE(cv::norm(compared, expected, cv::NORM_INF), premultiplied ? (sixteen ? 2 : 1) : 0);
        }
    }
}
