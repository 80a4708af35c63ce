// PSDs of every colour mode, depth and compression written at run time from
// the format's published layout, read by the image reader: each either opens
// with the picture its merged image declares or is refused naming what it
// declares.
#include "corvane/imageio/imageiomanager.h"
#include "imageio/imageiotestsupport.h"
#include "imageio/psdwriter.h"
#include "core/testprofiles.h"
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <random>
#include <lcms2.h>

using namespace iotest;

namespace {

// A plane of smooth random samples with runs, so PackBits has both kinds.
cv::Mat psdPlane(cv::Size size, int depth, unsigned seed, int top)
{
    // The engine is seeded per plane, so a given size, depth, seed and top yield the same samples
    // on each run of one build, and a failing row can be repeated.
    std::mt19937 random(seed);
    cv::Mat p(size, depth);
    // The walk's step scales with the range: at most 15 either way for top 255 and 4095 for 65535.
    // For top 15 the integer division gives 0, so v stays put and each line holds one value.
    std::uniform_int_distribution<int> any(0, top), step(-top / 16, top / 16);
    for (int y = 0; y < size.height; ++y) {
        int v = any(random);
        for (int x = 0; x < size.width; ++x) {
            // Columns 0 to 3 of every nine repeat v and columns 4 to 8 move it, so columns 8 to 12
            // hold the same sample. The clamp keeps the walk within 0 to top, so the narrowing
            // below loses nothing.
            if (x % 9 >= 4)
                v = std::clamp(v + step(random), 0, top);
            if (depth == CV_16U)
                p.at<ushort>(y, x) = ushort(v);
            else
                p.at<uchar>(y, x) = uchar(v);
        }
    }
    return p;
}

// Plane i is seeded with seed + i, so the channels differ and a swapped pair shows up in the
// comparison. Calls with close seeds share planes: four planes from 60 use 60 to 63, four from 61
// use 61 to 64. A negative top stands for the full range of the depth.
std::vector<cv::Mat> psdPlanes(int count, cv::Size size, int depth, unsigned seed, int top = -1)
{
    std::vector<cv::Mat> out;
    for (int i = 0; i < count; ++i)
        out.push_back(psdPlane(size, depth, seed + unsigned(i), top >= 0 ? top : depth == CV_16U ? 65535 : 255));
    return out;
}

QByteArray psdColourTable(unsigned seed)
{
    std::mt19937 random(seed);
    // Three runs of 256 bytes, reds then greens then blues, not triplets; psdExpected reads entry
    // i at i, 256 + i and 512 + i.
    QByteArray table(768, '\0');
    for (char& c : table)
        c = char(random() & 0xff);
    return table;
}

class PsdReader : public ::testing::Test
{
protected:
    void SetUp() override { useProPhotoWorkingSpace(); }
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

// The same doc is written to the file and handed to the code that works out the expected picture.
// The loops dereference refusedFor to tell the two outcomes apart, so it must not be null.
struct PsdRow {
    const char* name;
    PsdDocument doc;
    const char* refusedFor = ""; // empty: opens with the merged image
};

// The edit runs last, over a base of three 8-bit planes. An edit that sets depth to 16 has to
// replace merged too, because psdExpected goes by the type of the planes and not by doc.depth.
PsdDocument psdDocument(std::function<void(PsdDocument&)> edit)
{
    PsdDocument d;
    d.merged = psdPlanes(3, cv::Size(37, 29), CV_8U, 1);
    edit(d);
    return d;
}

// The picture the merged image declares, as the reader hands it: grey widened
// to RGB, indexes through the colour table (the transparent one with no
// opacity), 8 or 16 bits.
cv::Mat psdExpected(const PsdDocument& d, bool sixteen)
{
    // This copies matrix headers that share the document's pixels. The code below replaces or adds
    // planes and writes to none of them, so the document stays as it was written.
    std::vector<cv::Mat> p = d.merged;
    if (d.mode == 2) {
        const auto* t = reinterpret_cast<const uchar*>(d.colourMode.constData());
        cv::Mat r(p[0].size(), CV_8U), g(p[0].size(), CV_8U), b(p[0].size(), CV_8U), a(p[0].size(), CV_8U);
        for (int y = 0; y < r.rows; ++y)
            for (int x = 0; x < r.cols; ++x) {
                // An 8-bit index is at most 255, so the furthest read is byte 767, the last of the
                // 768-byte table.
                const int i = p[0].at<uchar>(y, x);
                r.at<uchar>(y, x) = t[i], g.at<uchar>(y, x) = t[256 + i], b.at<uchar>(y, x) = t[512 + i];
                a.at<uchar>(y, x) = i == d.transparentIndex ? 0 : 255;
            }
        p = {r, g, b};
        // A negative transparentIndex matches no pixel and adds no plane, so the result has three
        // channels instead of four.
        if (d.transparentIndex >= 0)
            p.push_back(a);
    } else if (p.size() <= 2) {
        // One plane {g} becomes {g, g, g}, and grey with alpha {g, a} becomes {g, g, g, a}. The
        // braces copy p[0] before the vector grows, so inserting from itself is sound.
        p.insert(p.begin() + 1, {p[0], p[0]});
    }
    cv::Mat out;
    cv::merge(p, out);
    // 257 maps 255 exactly to 65535. Going down, the result is rounded to nearest: 1000 / 257 is
    // 3.89 and gives 4. No sample falls halfway, since 257 is odd.
    if (sixteen && out.depth() == CV_8U)
        out.convertTo(out, CV_16U, 257);
    else if (!sixteen && out.depth() == CV_16U)
        out.convertTo(out, CV_8U, 1.0 / 257);
    return out;
}

} // namespace

// The colour mode, depth and compression, and whether the merged image is
// the picture, decide: followed (the indexed mode through its colour table)
// or refused naming the declaration.
TEST_F(PsdReader, DeclarationsAreFollowedOrRefusedInWords)
{
    const cv::Size size(37, 29);
    // These planes come from seeds 40 to 43 and the base merged image from 1 to 3, so a read that
    // took the layer in place of the merged image would fail the exact comparison.
    const std::vector<cv::Mat> layerPlanes = psdPlanes(4, size, CV_8U, 40);
    const PsdRow rows[] = {
        {"rgb8 packbits", psdDocument([](PsdDocument&) {})},
        {"rgb8 raw", psdDocument([](PsdDocument& d) { d.compression = 0; })},
        {"rgb16 packbits", psdDocument([&](PsdDocument& d) { d.depth = 16, d.merged = psdPlanes(3, size, CV_16U, 2); })},
        {"grey8 raw", psdDocument([&](PsdDocument& d) { d.mode = 1, d.compression = 0, d.merged = psdPlanes(1, size, CV_8U, 3); })},
        {"psb rgb8 packbits", psdDocument([](PsdDocument& d) { d.version = 2; })},
        {"indexed8 packbits", psdDocument([&](PsdDocument& d) {
             d.mode = 2, d.merged = psdPlanes(1, size, CV_8U, 4), d.colourMode = psdColourTable(5);
         })},
        {"indexed8 raw transparent index", psdDocument([&](PsdDocument& d) {
             d.mode = 2, d.compression = 0, d.merged = psdPlanes(1, size, CV_8U, 6, 15), d.colourMode = psdColourTable(7);
             d.transparentIndex = 3;
         })},
        {"rgb8 with a layer and its real merged image", psdDocument([&](PsdDocument& d) {
             d.versionInfo = 1, d.layers = {{cv::Rect(0, 0, size.width, size.height), layerPlanes}};
         })},
        {"rgb8 with a layer, no version info", psdDocument([&](PsdDocument& d) {
             d.layers = {{cv::Rect(0, 0, size.width, size.height), layerPlanes}};
         })},
        {"rgb8 without layers, merged image not declared real", psdDocument([](PsdDocument& d) { d.versionInfo = 0; })},
        // Refused in words.
        {"lab8", psdDocument([](PsdDocument& d) { d.mode = 9; }), "Lab colour mode"},
        {"lab16", psdDocument([&](PsdDocument& d) { d.mode = 9, d.depth = 16, d.merged = psdPlanes(3, size, CV_16U, 8); }),
         "Lab colour mode"},
        {"duotone8", psdDocument([&](PsdDocument& d) {
             d.mode = 8, d.merged = psdPlanes(1, size, CV_8U, 9), d.colourMode = QByteArray(100, '\0');
         }), "duotone"},
        {"rgb8 zip merged image", psdDocument([](PsdDocument& d) { d.compression = 2; }), "zip-compressed"},
        {"rgb8 zip layer data", psdDocument([&](PsdDocument& d) {
             // Only the layer's own compression is 2 here; the merged image is the base one, which
             // opens in the first row.
             d.layers = {{cv::Rect(0, 0, size.width, size.height), layerPlanes, 2}};
         }), "zip-compressed"},
        {"rgb8 picture only in its layers", psdDocument([&](PsdDocument& d) {
             // The merged image is plain white and the layer covers only part of the canvas.
             // versionInfo 0 alone does not refuse a file: the row above with no layers has it and
             // opens.
             d.merged = {cv::Mat(size, CV_8U, cv::Scalar(255)), cv::Mat(size, CV_8U, cv::Scalar(255)),
                         cv::Mat(size, CV_8U, cv::Scalar(255))};
             d.versionInfo = 0, d.layers = {{cv::Rect(3, 2, 20, 15), psdPlanes(4, cv::Size(20, 15), CV_8U, 50)}};
         }), "only in its layers"},
    };
    for (const PsdRow& r : rows) {
        SCOPED_TRACE(r.name);
        const QString file = path(QString::fromLatin1(r.name).replace(' ', '_').replace(',', '_')
                                  + (r.doc.version == 2 ? ".psb" : ".psd"));
        ASSERT_TRUE(writePsd(file, r.doc));
        if (*r.refusedFor) {
            expectRefusedNaming(file, r.refusedFor);
            continue;
        }
        // Reading each file at both depths exercises widening of 8-bit documents and narrowing of
        // 16-bit ones.
        for (const bool sixteen : {false, true}) {
            SCOPED_TRACE(sixteen ? "16-bit read" : "8-bit read");
            const StoredRead got = storedPicture(file, sixteen);
            ASSERT_FALSE(got.image.empty()) << int(got.failure);
            const cv::Mat expected = psdExpected(r.doc, sixteen);
            ASSERT_EQ(got.image.size(), expected.size());
            ASSERT_EQ(got.image.type(), expected.type());
            // The type and size checks come first because cv::norm throws on pictures that do not
            // match. Zero under NORM_INF means that every sample is equal.
            EXPECT_EQ(cv::norm(got.image, expected, cv::NORM_INF), 0);
        }
    }
}

// A CMYK PSD with an embedded CMYK profile opens with the colours Little CMS
// gives for its inks (stored the other way round: 0 full ink), in the working
// space and in sRGB; one with more channels than its four inks is refused
// naming them, and one without a profile opens as before.
TEST_F(PsdReader, InksWithTheirProfileFollowLittleCms)
{
    const QByteArray press = vltest::makeCmykProfile("Test press");
    const cv::Size size(37, 29);
    const PsdRow rows[] = {
        {"cmyk8 packbits profile", psdDocument([&](PsdDocument& d) { d.mode = 4, d.merged = psdPlanes(4, size, CV_8U, 60), d.icc = press; })},
        {"cmyk8 raw profile", psdDocument([&](PsdDocument& d) { d.mode = 4, d.compression = 0, d.merged = psdPlanes(4, size, CV_8U, 61), d.icc = press; })},
        {"cmyk16 packbits profile", psdDocument([&](PsdDocument& d) { d.mode = 4, d.depth = 16, d.merged = psdPlanes(4, size, CV_16U, 62), d.icc = press; })},
        {"cmyk8 + alpha profile", psdDocument([&](PsdDocument& d) { d.mode = 4, d.merged = psdPlanes(5, size, CV_8U, 63), d.icc = press; }),
         "CMYK PSD of 5 channels"},
    };
    for (const PsdRow& r : rows) {
        SCOPED_TRACE(r.name);
        const QString file = path(QString::fromLatin1(r.name).replace(' ', '_').replace('+', 'p') + ".psd");
        ASSERT_TRUE(writePsd(file, r.doc));
        if (*r.refusedFor) {
            expectRefusedNaming(file, r.refusedFor);
            continue;
        }
        // Little CMS on its own, from the inks as percentages.
        const bool wide = r.doc.depth == 16;
        // Inks are interleaved four to a pixel, line by line, as TYPE_CMYK_DBL expects, in percent
        // from 0 to 100. A stored 8-bit 51 gives (255 - 51) / 2.55 = 80.
        std::vector<double> inks;
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                for (int c = 0; c < 4; ++c)
                    inks.push_back(wide ? (65535 - r.doc.merged[size_t(c)].at<ushort>(y, x)) / 655.35
                                        : (255 - r.doc.merged[size_t(c)].at<uchar>(y, x)) / 2.55);
        // One profile handle serves both passes, so it is closed only after the inner loop.
        cmsHPROFILE from = cmsOpenProfileFromMem(press.constData(), cmsUInt32Number(press.size()));
        for (const bool toWorking : {true, false}) {
            SCOPED_TRACE(toWorking ? "working space, 16 bits" : "sRGB, 8 bits");
            const cv::Mat expected = littleCmsPicture(from, TYPE_CMYK_DBL, inks.data(), size, toWorking);
            ASSERT_FALSE(expected.empty());
            const StoredRead read = colourPicture(file, toWorking);
            const cv::Mat& got = read.image;
            ASSERT_FALSE(got.empty()) << int(read.failure);
            ASSERT_EQ(got.type(), expected.type());
            const double worst = cv::norm(got, expected, cv::NORM_INF);
            // The L1 norm sums over all channels, so dividing by three times the pixel count gives
            // the mean difference per sample.
            std::printf("lcms\t%s\t%s\tlargest difference %.0f, mean %.2f\n", r.name, toWorking ? "working16" : "sRGB8",
                        worst, cv::norm(got, expected, cv::NORM_L1) / double(got.total() * 3));
            EXPECT_EQ(worst, 0);
        }
        cmsCloseProfile(from);
    }
    PsdDocument plain = psdDocument([&](PsdDocument& d) { d.mode = 4, d.merged = psdPlanes(4, size, CV_8U, 64); });
    ASSERT_TRUE(writePsd(path("cmyk8.psd"), plain));
    // Without a profile there is no Little CMS reference, so this asks only that some picture
    // comes back and compares no pixels.
    EXPECT_FALSE(storedPicture(path("cmyk8.psd"), false).image.empty());
}
