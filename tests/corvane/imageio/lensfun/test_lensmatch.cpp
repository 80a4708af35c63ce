// Matching a photograph's camera and lens in the packaged lensfun database
// from its Exif and maker-note data.
#include "corvane/corvane.h"
#include "imageio/lensfuntestsupport.h"

using namespace lenstest;

namespace {

const cv::Mat kPixels(8, 12, CV_16UC3, cv::Scalar::all(1000));

// One row of the parameterised match test: the Exif to feed in and what setup must make of it.
// Camera and lens are written "maker / model", as the lists return them.
struct MatchCase
{
    // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores
    // and must be unique among the rows.
    const char* name;
    ExifEntries exif;
    QString camera;       // first entry of cameraList
    QString lens;         // first entry of lensList
    std::string makerNoteLens; // the maker-note name the search used ("" for none)
    float cropFactor;
    float focal;
    float fNumber;
};

ExifEntries nikonLd(const char* group, const char* make, const char* model, const std::vector<int>& bytes)
{
    // The order has to match the order of bytes: the loop pairs field i with bytes[i], so swapping
    // two names would describe another lens.
    static const char* fields[] = {"LensIDNumber", "LensFStops", "MinFocalLength", "MaxFocalLength",
                                   "MaxApertureAtMinFocal", "MaxApertureAtMaxFocal", "MCUVersion"};
    ExifEntries e = {{"Exif.Image.Make", make}, {"Exif.Image.Model", model}};
    for (size_t i = 0; i < 7; ++i)
        e.push_back({std::string("Exif.") + group + "." + fields[i], std::to_string(bytes[i])});
    e.push_back({"Exif.Nikon3.LensType", std::to_string(bytes[7])});
    return e;
}

// Takes e by value, so a shared list such as sonyA7 stays as it is for the next row. Entries are
// appended, not merged: a key in both lists ends up there twice.
ExifEntries plus(ExifEntries e, const ExifEntries& more)
{
    e.insert(e.end(), more.begin(), more.end());
    return e;
}

const ExifEntries kAt35f28 = {{"Exif.Photo.FocalLength", "35/1"}, {"Exif.Photo.FNumber", "28/10"}};

std::vector<MatchCase> matchCases()
{
    // A body with crop factor 1.0 and an APS-C lens with 1.534, so the crop factor in the result
    // tells which of the two was used. The two rows built from this differ only in the maker-note
    // lens ID.
    const ExifEntries sonyA7 = {{"Exif.Image.Make", "SONY"}, {"Exif.Image.Model", "ILCE-7M3"},
                                {"Exif.Photo.LensMake", "Sony"}, {"Exif.Photo.LensModel", "E 16-50mm F3.5-5.6 PZ OSS"},
                                {"Exif.Photo.FocalLength", "16/1"}, {"Exif.Photo.FNumber", "56/10"}};
    // Both Pentax keys are present with different lenses, and the make is left for the row to add,
    // so the lens found shows which key that make selects.
    const ExifEntries pentaxLenses = {{"Exif.Image.Model", "PENTAX K-3"},
                                      {"Exif.Pentax.LensType", "3 29"},
                                      {"Exif.PentaxDng.LensType", "3 35"}};
    return {
        {"canon_5d3_makernote", canonAt24mm(), "Canon / EOS 5D Mark III", "Canon / Canon EF 24-105mm f/4L IS USM",
         "Canon EF 24-105mm f/4L IS USM", 1.0f, 24.0f, 4.0f},
        // Capitalised make: the Nikon name loses "Nikon" and "Zoom-Nikkor".
        {"nikon_d750_ld3",
         plus(nikonLd("NikonLd3", "NIKON CORPORATION", "NIKON D750", {0x93, 0x48, 0x37, 0x5C, 0x24, 0x24, 0x95, 0x06}), kAt35f28),
         "Nikon / D750", "Nikon / Nikkor AF-S 24-70mm f/2.8G ED", " AF-S  24-70mm f/2.8G ED", 1.0f, 35.0f, 2.8f},
        {"olympus_em5_makernote",
         {{"Exif.Image.Make", "OLYMPUS IMAGING CORP."}, {"Exif.Image.Model", "E-M5"},
          {"Exif.OlympusEq.LensType", "0 0 25 16 0 0"}, {"Exif.Photo.FocalLength", "12/1"}, {"Exif.Photo.FNumber", "28/10"}},
         "Olympus / E-M5", "Olympus / Olympus M.Zuiko Digital ED 12-40mm f/2.8 Pro",
         "Olympus M.Zuiko Digital ED 12-40mm F2.8 Pro", 2.0f, 12.0f, 2.8f},
        // No maker-note lens: the Exif lens make and model find it.
        {"nikon_z6_exif_lens",
         {{"Exif.Image.Make", "NIKON CORPORATION"}, {"Exif.Image.Model", "NIKON Z 6"},
          {"Exif.Photo.LensMake", "Nikon"}, {"Exif.Photo.LensModel", "NIKKOR Z 70-200mm f/2.8 VR S"},
          {"Exif.Photo.FocalLength", "70/1"}, {"Exif.Photo.FNumber", "28/10"}},
         "Nikon / Z 6", "Nikon / NIKKOR Z 70-200mm f/2.8 VR S", "", 1.0f, 70.0f, 2.8f},
        // Neither Ld3 nor Ld2 present: the oldest lens data block names the lens.
        {"nikon_ld1_fallback",
         plus(nikonLd("NikonLd1", "NIKON CORPORATION", "NIKON D750", {0x11, 0x48, 0x44, 0x5C, 0x24, 0x24, 0x08, 0x00}), kAt35f28),
         "Nikon / D750", "Nikon / Nikkor AF 35-70mm f/2.8", " AF  35-70mm f/2.8", 1.0f, 35.0f, 2.8f},
        {"pentax_make_reads_pentax_key", plus({{"Exif.Image.Make", "PENTAX Corporation"}}, pentaxLenses),
         "Pentax / K-3", "Pentax / Pentax-F 28-80mm f/3.5-4.5", "PENTAX-F 28-80mm F3.5-4.5", 1.534f, 0.0f, 0.0f},
        {"pentax_ricoh_make_reads_dng_key", plus({{"Exif.Image.Make", "PENTAX RICOH IMAGING"}}, pentaxLenses),
         "Pentax / K-3", "Pentax / smc Pentax-F 28mm f/2.8", "smc PENTAX-F 28mm F2.8", 1.534f, 0.0f, 0.0f},
        // A manual lens on a full-frame body takes the crop factor of the
        // APS-C lens that the Exif lens fields name; any other name keeps the body's.
        {"manual_lens_takes_lens_crop", plus(sonyA7, {{"Exif.Sony2.LensID", "65535"}}), "Sony / Alpha 7 III",
         "Sony / E 16-50mm f/3.5-5.6 OSS PZ", "Manual lens", 1.534f, 16.0f, 5.6f},
        {"no_makernote_keeps_body_crop", sonyA7, "Sony / Alpha 7 III", "Sony / E 16-50mm f/3.5-5.6 OSS PZ", "", 1.0f,
         16.0f, 5.6f},
    };
}

class LensMatch : public LensfunTest, public ::testing::WithParamInterface<MatchCase>
{
};

} // namespace

TEST_P(LensMatch, FindsCameraAndLens)
{
    const MatchCase& c = GetParam();
    TLensfun lf;
    // Zero means that camera and lens were found. The checks that follow read what this one call
    // left behind, so the test stops if it fails.
    ASSERT_EQ(lf.setup(withExif(kPixels, c.exif)), 0);
    EXPECT_EQ(lf.cameraList().value(0), c.camera);
    EXPECT_EQ(lf.lensList().value(0), c.lens);
    EXPECT_EQ(lf.lensList("whatever camera"), lf.lensList());
    EXPECT_EQ(lf.exifInfo().makerNoteLens, c.makerNoteLens);

    const LensOpt o = lf.lensOpt();
    EXPECT_EQ(o.modifyFlags, 43);
    EXPECT_FALSE(o.reverse);
    ASSERT_NE(o.lens, nullptr);
    // Everything after the first " / " is the model: "Canon / Canon EF 24-105mm f/4L IS USM" gives
    // "Canon EF 24-105mm f/4L IS USM". The slash in "f/4L" has no blanks around it and does not
    // split.
    EXPECT_EQ(QString::fromStdString(o.lensModel), c.lens.section(" / ", 1));
    EXPECT_NEAR(o.cropFactor, c.cropFactor, 1e-4);
    EXPECT_FLOAT_EQ(o.focalLength, c.focal);
    EXPECT_FLOAT_EQ(o.aperture, c.fNumber);
    EXPECT_EQ(o.scale, 0.0f);
    EXPECT_EQ(o.distance, 1.0f);
    EXPECT_EQ(o.type, LF_RECTILINEAR);
}

INSTANTIATE_TEST_SUITE_P(PackagedDatabase, LensMatch, ::testing::ValuesIn(matchCases()),
                         [](const auto& info) { return std::string(info.param.name); });

using LensMatchRules = LensfunTest;

TEST_F(LensMatchRules, UnknownModelOfKnownMakerTakesThatMakersCameras)
{
    TLensfun lf;
    lf.setup(withExif(kPixels, {{"Exif.Image.Make", "NIKON CORPORATION"}, {"Exif.Image.Model", "NIKON Z 99"}}));
    const QStringList cameras = lf.cameraList();
    // Without this an empty list would pass the loop unchecked, and a single entry would look like
    // an exact match.
    ASSERT_GT(cameras.size(), 1);
    for (const QString& c : cameras)
        EXPECT_TRUE(c.startsWith("Nikon / ")) << c.toStdString();
}

TEST_F(LensMatchRules, SecondSetupNeverReportsTheFirstMatch)
{
    TLensfun lf;
    // The full match fills both lists first; otherwise an empty list later would prove nothing.
    ASSERT_EQ(lf.setup(withExif(kPixels, canonAt24mm())), 0);

    // Camera known, lens unknown: the camera list is the new one, no lens.
    EXPECT_EQ(lf.setup(withExif(kPixels, {{"Exif.Image.Make", "NIKON CORPORATION"},
                                          {"Exif.Image.Model", "NIKON D750"},
                                          {"Exif.Photo.LensMake", "Nosuchmaker"},
                                          {"Exif.Photo.LensModel", "Nothing 13mm f/9"}})),
              1);
    EXPECT_EQ(lf.cameraList(), QStringList{"Nikon / D750"});
    EXPECT_TRUE(lf.lensList().isEmpty());

    // Nothing known, or nothing to read: both lists empty.
    const std::vector<TSMat> unmatched = {
        withExif(kPixels, {{"Exif.Image.Make", "Acme Optical Works"}, {"Exif.Image.Model", "Pinhole 1"}}),
        withExif(kPixels, {{"Exif.Photo.FocalLength", "24/1"}}), // Exif without any camera
        withExif(kPixels, {}),                                   // empty Exif
        TSMat(kPixels),                                          // no "metaData" at all
    };
    for (const TSMat& image : unmatched) {
        // Matching the Canon again before each image refills the lists; after the first refused
        // image they would otherwise already be empty.
        ASSERT_EQ(lf.setup(withExif(kPixels, canonAt24mm())), 0);
        EXPECT_EQ(lf.setup(image), 1);
        EXPECT_TRUE(lf.cameraList().isEmpty());
        EXPECT_TRUE(lf.lensList().isEmpty());
    }
}

TEST_F(LensMatchRules, MissingDatabaseFolderFailsUntilTheLastInstanceIsGone)
{
    // The load result is shared by the living instances, so one left over from elsewhere would
    // keep its database and the empty folder would not be read.
    ASSERT_EQ(TLensfun::instanceCount(), 0);
    QTemporaryDir empty;
    Corvane::m_userDataFolder = empty.path();
    {
        TLensfun lf;
        EXPECT_EQ(lf.setup(withExif(kPixels, canonAt24mm())), 1);
        // Putting the folder in place does not help while the failed load stands.
        Corvane::m_userDataFolder = databaseFolder();
        TLensfun other;
        // A new object does not retry: it shares the failed load that lf still keeps alive.
        EXPECT_EQ(other.setup(withExif(kPixels, canonAt24mm())), 1);
    }
    // Both instances ended with the block, and the failed state with them; the next setup loads
    // again, now from the restored folder.
    EXPECT_FALSE(TLensfun::hasDatabase());
    TLensfun lf;
    EXPECT_EQ(lf.setup(withExif(kPixels, canonAt24mm())), 0);
}

TEST_F(LensMatchRules, CopyIsAnInstanceOfItsOwn)
{
    auto original = std::make_unique<TLensfun>();
    ASSERT_EQ(original->setup(withExif(kPixels, canonAt24mm())), 0);
    TLensfun copy(*original);
    // The copy constructor has to count too; otherwise destroying the original would bring the
    // count to zero and release the database under the copy.
    EXPECT_EQ(TLensfun::instanceCount(), 2);
    original.reset();
    // The database and the matched lens outlive the original.
    EXPECT_TRUE(TLensfun::hasDatabase());
    EXPECT_EQ(copy.lensList().value(0), "Canon / Canon EF 24-105mm f/4L IS USM");
    const cv::Mat pixels = texture16(60, 40, 3);
    EXPECT_FALSE(copy.proc(withExif(pixels, canonAt24mm(), false), true).mat().empty());
    EXPECT_EQ(copy.setup(withExif(kPixels, canonAt24mm())), 0);
}
