// File specification and metadata value types.
#include "corvane/imageio/imageiomanager.h"
#include "imageio/imageiotestsupport.h"
#include "corvane/imageio/timagespec.h"
#include "core/messagelog.h"
#include <gtest/gtest.h>
#include <QVariant>

// An orientation from 5 to 8 includes a quarter turn, so the spec reports width and height
// exchanged. Any other value, or no attribute, leaves them as stored.
TEST(TImageSpec, OrientationExchangesSidesForFiveToEight)
{
    struct Case {
        const char* name;
        int value; // 0: no attribute
        bool swapped;
    };
    // The values sit on the edges of the swapped range: 4 is the last that keeps the sides, 5 the
    // first that exchanges them, and 9 lies just outside. The lower-case name with 8 requires a
    // lookup that ignores case.
    const Case cases[] = {{"Orientation", 0, false}, {"Orientation", 1, false}, {"Orientation", 3, false},
                          {"Orientation", 4, false}, {"Orientation", 5, true},  {"Orientation", 6, true},
                          {"orientation", 8, true},  {"Orientation", 9, false}};
    for (const Case& c : cases) {
        OIIO::ImageSpec s(40, 30, 3, OIIO::TypeDesc::UINT8);
        if (c.value)
            s.attribute(c.name, c.value);
        const TImageSpec spec(s);
        // With value 6, the stored 40 x 30 must read as 30 x 40.
        EXPECT_EQ(spec.width(), c.swapped ? 30 : 40) << c.name << " " << c.value;
        EXPECT_EQ(spec.height(), c.swapped ? 40 : 30) << c.name << " " << c.value;
    }
    // Exif gives the value as an unsigned short in some readers.
    OIIO::ImageSpec s(40, 30, 3, OIIO::TypeDesc::UINT8);
    // attribute() reads through the pointer as the stated type, so the variable must really be 16
    // bits wide to match UINT16.
    const unsigned short six = 6;
    s.attribute("Orientation", OIIO::TypeDesc::UINT16, &six);
    EXPECT_EQ(TImageSpec(s).width(), 30);
}

TEST(TImageSpec, DefaultAndAttributeStrings)
{
    const TImageSpec empty;
    EXPECT_EQ(empty.width(), 0);
    EXPECT_EQ(empty.height(), 0);
    EXPECT_TRUE(empty.metaInfoStrings().isEmpty());
    EXPECT_TRUE(empty.colorProfile().isEmpty());

    OIIO::ImageSpec s(4, 4, 3, OIIO::TypeDesc::UINT8);
    s.attribute("Make", "Acme");
    s.attribute("Exif:ISOSpeedRatings", 200);
    s.attribute("Make", "Other"); // a name that occurs again keeps the later value
    TImageSpec spec(s);
    const QVariantMap m = spec.metaInfoStrings();
    EXPECT_EQ(m.value("Exif:ISOSpeedRatings").toString(), QString("200"));
    // Only the later text is looked for, which leaves the exact formatting of string values open.
    EXPECT_TRUE(m.value("Make").toString().contains("Other"));

    vltest::MessageLog log;
    spec.printImageSpec();
    EXPECT_TRUE(log.contains("Printing extra attribution in imageSpec"));
    EXPECT_TRUE(log.contains("Exif:ISOSpeedRatings:200"));
}

// Even a copy, or an object compared with itself, counts as different. Callers therefore can't use
// == to find out whether a spec or its metadata has changed.
TEST(TImageSpec, ValuesNeverCompareEqual)
{
    const TImageSpec a;
    const TImageSpec b = a;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    const TMetaData m;
    EXPECT_FALSE(m == m);
    EXPECT_TRUE(m != m);
}

TEST(TImageSpec, SpecAndMetaDataSurviveAVariantRoundTrip)
{
    OIIO::ImageSpec s(64, 48, 4, OIIO::TypeDesc::UINT16);
    s.attribute("Orientation", 6);
    const unsigned char icc[5] = {1, 2, 3, 4, 5};
    // The type describes one value that is an array of five bytes, not five separate values, which
    // is why arraylen is checked as 5 further down.
    s.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, 5), icc);
    TImageSpec spec(s);
    spec.setColorProfile("Adobe98");

    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Acme";
    exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(400);
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.Caption"] = "a caption";
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.creator"] = "someone";
    xmp.setPacket("<x:xmpmeta/>");
    // This has to follow setPacket(), which clears the flag again.
    xmp.usePacket(true);

    QVariantMap props;
    props.insert("imageSpec", QVariant::fromValue(spec));
    props.insert("metaData", QVariant::fromValue(TMetaData(exif, iptc, xmp)));
    const QVariantMap copy = props; // as a TSMat property map travels

    // value<T>() gives a default-constructed object when the variant holds another type, so a
    // failed round trip shows up as empty fields in the checks below.
    const TImageSpec spec2 = copy.value("imageSpec").value<TImageSpec>();
    EXPECT_EQ(spec2.colorProfile(), QString("Adobe98"));
    // The stored size is 64 x 48. A width of 48 shows that the Orientation attribute came through
    // as well.
    EXPECT_EQ(spec2.width(), 48);
    EXPECT_EQ(spec2.imageSpec().nchannels, 4);
    // find_attribute() returns a pointer into the spec, so the spec is held in a named variable
    // for as long as p is read.
    const OIIO::ImageSpec inner = spec2.imageSpec();
    const OIIO::ParamValue* p = inner.find_attribute("ICCProfile");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->type().arraylen, 5);
    // The last of the five bytes is compared, so an array cut short on the way would be noticed.
    EXPECT_EQ(static_cast<const unsigned char*>(p->data())[4], 5);

    const TMetaData meta = copy.value("metaData").value<TMetaData>();
    // Reading goes through findKey() because operator[] is not const and would add a missing key.
    EXPECT_EQ(meta.exif().findKey(Exiv2::ExifKey("Exif.Image.Make"))->toString(), "Acme");
    EXPECT_EQ(meta.exif().findKey(Exiv2::ExifKey("Exif.Photo.ISOSpeedRatings"))->toLong(), 400);
    EXPECT_EQ(meta.iptc().findKey(Exiv2::IptcKey("Iptc.Application2.Caption"))->toString(), "a caption");
    EXPECT_EQ(meta.xmp().findKey(Exiv2::XmpKey("Xmp.dc.creator"))->toString(), "someone");
    EXPECT_EQ(meta.xmp().xmpPacket(), "<x:xmpmeta/>");
    EXPECT_TRUE(meta.xmp().usePacket());

    // Deep copies: changing one leaves the other alone.
    TMetaData edited = meta;
    // exif2() gives writable access to the object's own data, so this assignment changes edited in
    // place.
    edited.exif2()["Exif.Image.Make"] = "Changed";
    EXPECT_EQ(meta.exif().findKey(Exiv2::ExifKey("Exif.Image.Make"))->toString(), "Acme");
}

TEST(ImageIOManager, PrintExifMetaData)
{
    Exiv2::ExifData empty;
    {
        // This log spans both calls. A count of one at the end means that printing to stdout posts
        // no message, while the other mode posts one even when there is nothing to list.
        vltest::MessageLog log;
        testing::internal::CaptureStdout();
        ImageIOManager::printExifMetaData(empty, true);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ImageIOManager::printExifMetaData(empty, false);
        ASSERT_EQ(log.messages().size(), 1);
        EXPECT_EQ(log.messages().first(), QString());
    }
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Acme";
    exif["Exif.Image.Orientation"] = uint16_t(6);
    testing::internal::CaptureStdout();
    ImageIOManager::printExifMetaData(exif, true);
    const std::string out = testing::internal::GetCapturedStdout();
    // The key is padded to 44 columns: its 15 characters are followed by 29 spaces. The count of 5
    // is the four letters of the value plus the terminating null.
    const std::string makeLine = std::string("Exif.Image.Make") + std::string(44 - 15, ' ') +
                                 " 0x010f Ascii       5  Acme\n";
    EXPECT_NE(out.find(makeLine), std::string::npos) << out;
    EXPECT_NE(out.find("Exif.Image.Orientation"), std::string::npos);
    vltest::MessageLog log;
    ImageIOManager::printExifMetaData(exif, false);
    // All entries arrive joined in a single message, numbered from 0, rather than one message per
    // tag.
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_TRUE(log.messages().first().startsWith("[0]\tExif.Image.Make"));
    EXPECT_TRUE(log.messages().first().contains("[1]\tExif.Image.Orientation"));
}
