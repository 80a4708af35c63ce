#pragma once
#include "corvane_global.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a JPEG datastream holds, told by libjpeg itself rather than by the
// words of its warnings: a stream is whole when every pixel row, and for a
// progressive stream every coefficient's last refinement, was decoded from the
// stream's own bytes. Damage libjpeg passes over with a warning (data that
// ends inside a scan or before the last progressive scan, codes that do not
// decode, lost restart markers) makes it not whole; what it passes over
// harmlessly (stray bytes between segments, a missing EOI after all the data,
// anything after the EOI) does not.
namespace JpegStream {

struct Verdict
{
    bool whole = false;
    // Not whole because the stream is of a JPEG process or coding libjpeg
    // does not read here (12-bit samples, lossless or hierarchical coding, a
    // height given by a DNL marker): nothing says it is damaged. The reason
    // then names what it uses, in a user's words.
    bool unsupported = false;
    std::string reason; // why not, in libjpeg's words where it has them
};

// The stream in data[0, size): a JPEG file, or one strip or tile of a TIFF
// (then `tables` holds the TIFF's JPEGTables stream, if any, and the stream
// must give at least `rows` rows of `columns` pixels).
CORVANE_EXPORT Verdict check(const std::uint8_t* data, std::size_t size, const std::uint8_t* tables = nullptr,
                             std::size_t tablesSize = 0, std::uint32_t rows = 0, std::uint32_t columns = 0);

// The JPEG data of the first directory of the TIFF open on `fd` (read at
// offsets of its own; `name` names it in libtiff's messages), judged as above:
// each strip or tile of a new-style file (compression 7) with the file's
// JPEGTables, and the stream of an old-style one (6): its JPEG interchange
// header followed by its strips. libtiff's own JPEG decoders pass over such
// damage with a warning and grey or smeared rows. Whole for any other TIFF,
// and for an old-style one that keeps its tables in tags (libtiff's decode
// alone judges it); the reason names the first damaged strip or tile. Whole
// only when every piece was read and checked: a file, strip or tile that
// could not be read is not whole either.
CORVANE_EXPORT Verdict checkTiff(int fd, const std::string& name);

// The inks of a JPEG of four components (CMYK, or YCCK that libjpeg turns
// into CMYK), decoded in full by libjpeg: 8-bit C, M, Y, K of each pixel, row
// after row, 0 no ink (the samples of a stream with an Adobe segment, which
// stores 0 for full ink, turned back), with the picture's size. Empty with
// the size 0 when the stream holds another kind of picture; empty with the
// reason when it does not decode whole.
CORVANE_EXPORT std::vector<std::uint8_t> inks(const std::uint8_t* data, std::size_t size, std::uint32_t& width,
                                              std::uint32_t& height, std::string& reason);

// libjpeg keeps every saved marker segment in a list it walks to the end for
// each new one, so a reader that saves them all takes time in the square of
// their count (a few hundred thousand empty segments: minutes), wherever they
// lie: before the first scan or between two. A file that holds more than
// kMaxSegments application (APPn) and comment segments is read from a copy
// that keeps the ones a reader uses (the first JFIF, Exif, XMP, Photoshop,
// Adobe and comment segment, up to 255 ICC profile parts) and drops the
// others; every other byte stays as it is.
constexpr std::size_t kMaxSegments = 1000;

// The bytes of the JPEG file open on `fd` (read at offsets of its own) with
// its segments so bounded, or empty when the file is no JPEG or needs no
// bounding (the usual case). The walk over the file takes time in its size.
CORVANE_EXPORT std::vector<std::uint8_t> boundedSegments(int fd);

} // namespace JpegStream
