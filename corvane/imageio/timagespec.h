#pragma once
#include "corvane_global.h"
#include <OpenImageIO/imageio.h>
#include <exiv2/exiv2.hpp>
#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <memory>
#include <utility>

class SourceMetadata;

// The reader's description of an image file: OpenImageIO's specification (size,
// channels, format and the extra attributes in reading order) and the name of
// the file's colour profile, and what the file held beside its pixels when it
// was opened (SourceMetadata), which a save writes. Travels as the TSMat
// property "imageSpec".
class CORVANE_EXPORT TImageSpec
{
    Q_GADGET
public:
    TImageSpec(const OIIO::ImageSpec& spec = OIIO::ImageSpec());
    TImageSpec(const TImageSpec& other);
    TImageSpec& operator=(const TImageSpec& other);
    ~TImageSpec();

    OIIO::ImageSpec imageSpec() const { return m_spec; }
    QString colorProfile() const { return m_colorProfile; }
    void setColorProfile(const QString& name) { m_colorProfile = name; }
    // The opened file's metadata; null for a spec not read from a file.
    std::shared_ptr<const SourceMetadata> sourceMetadata() const { return m_sourceMetadata; }
    void setSourceMetadata(std::shared_ptr<const SourceMetadata> metadata) { m_sourceMetadata = std::move(metadata); }

    // The picture's size once its Exif orientation is applied: width and height
    // are exchanged for orientations 5 to 8.
    Q_INVOKABLE int width() const;
    Q_INVOKABLE int height() const;
    // Each extra attribute's name with its value in human-readable text.
    Q_INVOKABLE QVariantMap metaInfoStrings() const;
    Q_INVOKABLE void printImageSpec() const;

    // Values never compare equal: property maps that hold a spec always count
    // as changed, which is what their users rely on.
    bool operator==(const TImageSpec&) const { return false; }
    bool operator!=(const TImageSpec&) const { return true; }

private:
    bool swapsSides() const;

    OIIO::ImageSpec m_spec;
    QString m_colorProfile;
    std::shared_ptr<const SourceMetadata> m_sourceMetadata;
};

// The Exif, IPTC and XMP data of an image (with the XMP packet and its
// write-verbatim flag). Travels as the TSMat property "metaData".
class CORVANE_EXPORT TMetaData
{
    Q_GADGET
public:
    TMetaData();
    TMetaData(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc, const Exiv2::XmpData& xmp);
    TMetaData(const TMetaData& other);
    TMetaData& operator=(const TMetaData& other);
    ~TMetaData();

    const Exiv2::ExifData& exif() const { return m_exif; }
    Exiv2::ExifData& exif2() { return m_exif; }
    const Exiv2::IptcData& iptc() const { return m_iptc; }
    const Exiv2::XmpData& xmp() const { return m_xmp; }

    bool operator==(const TMetaData&) const { return false; }
    bool operator!=(const TMetaData&) const { return true; }

private:
    Exiv2::ExifData m_exif;
    Exiv2::IptcData m_iptc;
    Exiv2::XmpData m_xmp;
};

Q_DECLARE_METATYPE(TImageSpec)
Q_DECLARE_METATYPE(TMetaData)
