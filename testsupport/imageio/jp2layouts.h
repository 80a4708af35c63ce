#pragma once
#include <QByteArray>
#include <QString>
#include <opencv2/core.hpp>
#include <vector>

// JPEG 2000 files of any layout written with libopenjp2's encoder at run
// time (losslessly), and what opj_decompress makes of them.
namespace iotest {

// A file as its header and codestream declare it.
struct Jp2Layout {
    int width = 40, height = 34; // the image area on the reference grid
    int components = 3;
    int precision = 8;
    bool isSigned = false;
    // libopenjp2's colour space: 0 none stated, 1 sRGB, 2 grey, 3 sYCC (the
    // colr box's enumerated spaces the encoder writes).
    int colourSpace = 1;
    // Per component: 0 a colour, 1 opacity, 2 premultiplied opacity (the
    // cdef box, written when one component is an alpha); empty for none.
    std::vector<int> alpha;
    // Per component subsampling across and down; empty for none.
    std::vector<cv::Point> subsampling;
    cv::Point origin{0, 0};     // the image area's corner on the grid
    cv::Point tileOrigin{0, 0}; // the first tile's corner
    cv::Size tile{0, 0};        // tile size; 0 for one tile
    bool codestream = false;    // a bare codestream, no JP2 boxes
    QByteArray icc;             // a colr box of method 2 with this profile
};

// Writes the file with random samples (smooth enough to code losslessly
// fast), seeded; colours of a premultiplied alpha never exceed it. False on
// an encoder failure.
bool writeJp2(const QString& path, const Jp2Layout& layout, unsigned seed);

// opj_decompress's components of `path` (after its own sYCC conversion):
// one matrix per component (CV_32S), signed ones as their (negative or
// positive) values. Empty when
// it fails; its words in `error`.
std::vector<cv::Mat> opjDecompressComponents(const QString& path, QString* error = nullptr);

} // namespace iotest
