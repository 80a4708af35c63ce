#pragma once
#include "corvane_global.h"
#include "imageio/decodedpixels.h"
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <cstdint>
#include <vector>

// What a PSD or PSB file declares about its picture, read from its header,
// colour mode data, image resources, layer records and merged image.
struct CORVANE_EXPORT PsdDeclarations
{
    enum Mode
    {
        Bitmap = 0,
        Grey = 1,
        Indexed = 2,
        Rgb = 3,
        Cmyk = 4,
        Multichannel = 7,
        Duotone = 8,
        Lab = 9
    };
    bool parsed = false; // the sections up to the merged image's compression were read
    QString damaged;     // why not, where they were not
    int version = 1;     // 1 PSD, 2 PSB
    int channels = 0, width = 0, height = 0, depth = 0, mode = -1;
    QByteArray colourTable; // the indexed mode's 768 bytes
    int transparentIndex = -1;
    QByteArray icc; // the embedded profile (resource 1039)
    bool realMergedData = true; // the version-info resource's word on the merged image
    int layerCount = 0;
    std::vector<int> layerCompressions; // of every layer channel's data, in file order
    bool layersHoldPixels = false;      // a layer of a non-empty area
    int mergedCompression = -1;
    std::size_t mergedAt = 0; // the merged image's data, after its compression word

    // Reads what `bytes` declare; `parsed` false when they do not hold it.
    static PsdDeclarations read(const QByteArray& bytes);
    // What the image reader cannot follow, in words; empty when it can.
    QString unsupported() const;
};

// An indexed-colour PSD's merged image: its indexes through the colour table,
// as 8-bit RGB, with an alpha where the file marks one index transparent.
class CORVANE_EXPORT PsdIndexedPixels : public DecodedPixels
{
public:
    PsdIndexedPixels(const QByteArray& bytes, const PsdDeclarations& declared);
    void describe(OIIO::ImageSpec& spec) const override;
    bool read(cv::Mat& mat, std::string& error) const override;

private:
    QByteArray m_bytes;
    PsdDeclarations m_declared;
};

// A CMYK PSD's merged image with an embedded CMYK profile: its four inks as
// samples (0 no ink; the file stores them the other way round), which the
// image reader converts through the profile with Little CMS.
class CORVANE_EXPORT PsdCmykPixels : public DecodedPixels
{
public:
    PsdCmykPixels(const QByteArray& bytes, const PsdDeclarations& declared);
    void describe(OIIO::ImageSpec& spec) const override;
    bool read(cv::Mat& mat, std::string& error) const override;

private:
    QByteArray m_bytes;
    PsdDeclarations m_declared;
};

// The merged image's channel `channel` (0-based) decoded from raw or
// PackBits data, one row of width * depth / 8 bytes after another; empty
// when the data ends early or does not decode.
CORVANE_EXPORT std::vector<std::uint8_t> psdMergedChannel(const QByteArray& bytes, const PsdDeclarations& declared,
                                                         int channel);
