#pragma once
#include "corvane_global.h"
#include "imageio/decodedpixels.h"
#include <OpenImageIO/imageio.h>
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <opencv2/core.hpp>
#include <memory>
#include <string>
#include <vector>

// A JPEG 2000 file (a JP2 box file or a bare codestream) as the image reader
// hands it over, decoded by libopenjp2: grey or RGB, with its alpha where it
// has one, in 8 or 16 bits. The file's declarations are followed:
// - the picture is the image area on the reference grid, wherever its origin
//   and its tiles' origin lie;
// - the channel definition (cdef) says which component is which colour and
//   which is the alpha, and whether that alpha is premultiplied (handed over
//   divided out, as every alpha the reader gives) or not;
// - the colour specification (colr) says sRGB, grey, sYCC (turned into RGB,
//   its subsampled chroma taken from the sample whose area holds the pixel)
//   or an ICC profile (kept for the colour conversion);
// - signed components are offset to unsigned (the lowest value 0), and
//   components of 1 to 16 bits are scaled to the full range of 8 or 16 bits.
// A bare codestream declares no colour space: one or two components are grey
// (and alpha), three or four RGB (and alpha), three with subsampled chroma
// sYCC. What else a file declares (CMYK, CIE Lab, e-sYCC, a channel of no
// stated meaning, two alphas, components of different depths, or subsampled
// outside sYCC's chroma) is refused in words (unsupported()).
class CORVANE_EXPORT Jp2Pixels : public DecodedPixels
{
public:
    // Reads the header of the file's bytes and, when its image area holds
    // at most `maxPixels`, decodes its components.
    Jp2Pixels(const QByteArray& bytes, qint64 maxPixels);
    ~Jp2Pixels() override;

    // Empty when the file can be handed over; otherwise why not, in words.
    const QString& unsupported() const { return m_unsupported; }
    // libopenjp2's words when the data does not decode; empty otherwise.
    const QString& damaged() const { return m_damaged; }
    // Whether the image area holds more than the pixels allowed.
    bool tooLarge() const { return m_tooLarge; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha.
    int channels() const { return m_colours + (m_alpha >= 0 ? 1 : 0); }
    bool alphaPremultiplied() const { return m_premultiplied; }
    const QByteArray& icc() const { return m_icc; }

    void describe(OIIO::ImageSpec& spec) const override;
    // Premultiplied colours are handed as stored, the image spec saying so.
    bool read(cv::Mat& mat, std::string& error) const override;

private:
    void judge();

    struct Image;
    std::unique_ptr<Image> m_image;
    QString m_unsupported, m_damaged;
    QByteArray m_icc;
    int m_width = 0, m_height = 0;
    int m_colours = 0;
    std::vector<int> m_order; // the components of the colours, in order
    int m_alpha = -1;         // the alpha's component, -1 for none
    bool m_premultiplied = false;
    bool m_tooLarge = false;
    bool m_sycc = false;
    int m_precision = 8;
    bool m_signed = false;
};
