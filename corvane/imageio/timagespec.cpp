/*
 * Answers size and attribute queries from a stored image specification, and keeps copies of Exif,
 * IPTC and XMP data. Width and height share one orientation test, so they swap together while the
 * stored specification keeps its own size. The attribute map and the debug listing format values
 * alike.
 */
#include "imageio/timagespec.h"
#include <QtCore/QDebug>

TImageSpec::TImageSpec(const OIIO::ImageSpec& spec) : m_spec(spec) {}
TImageSpec::TImageSpec(const TImageSpec& other) = default;
TImageSpec& TImageSpec::operator=(const TImageSpec& other) = default;
TImageSpec::~TImageSpec() = default;

bool TImageSpec::swapsSides() const
{
    // TypeUnknown accepts the attribute in whatever type it was stored.
    const OIIO::ParamValue* p = m_spec.find_attribute("Orientation", OIIO::TypeUnknown, false);
    if (!p)
        return false;
    // A value not convertible to an integer counts as 1, no swap; with 6, a stored 6000x4000
    // reports 4000x6000.
    const int orientation = p->get_int(1);
    return orientation >= 5 && orientation <= 8;
}

int TImageSpec::width() const
{
    return swapsSides() ? m_spec.height : m_spec.width;
}

int TImageSpec::height() const
{
    return swapsSides() ? m_spec.width : m_spec.height;
}

QVariantMap TImageSpec::metaInfoStrings() const
{
    QVariantMap out;
    // Among attributes sharing a name the last wins, and the map sorts by name, losing reading
    // order.
    for (const OIIO::ParamValue& p : m_spec.extra_attribs)
        out.insert(QString::fromStdString(p.name().string()),
                   QString::fromStdString(OIIO::ImageSpec::metadata_val(p, true)));
    return out;
}

void TImageSpec::printImageSpec() const
{
    qDebug() << "Printing extra attribution in imageSpec:::::::";
    for (const OIIO::ParamValue& p : m_spec.extra_attribs)
        qDebug().noquote() << QString::fromStdString(p.name().string()) + ":" +
                                  QString::fromStdString(OIIO::ImageSpec::metadata_val(p, true));
}

TMetaData::TMetaData() = default;

// Copies all three containers, so the caller's may change afterwards.
TMetaData::TMetaData(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc, const Exiv2::XmpData& xmp)
    : m_exif(exif), m_iptc(iptc), m_xmp(xmp)
{
}

TMetaData::TMetaData(const TMetaData& other) = default;
TMetaData& TMetaData::operator=(const TMetaData& other) = default;
TMetaData::~TMetaData() = default;
