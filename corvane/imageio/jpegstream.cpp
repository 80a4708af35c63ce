// JPEG datastreams judged by libjpeg's own state: what was decoded, and from what.
#include "imageio/jpegstream.h"
#include "imageio/tiffextent.h"
#include "imageio/tiffpixels.h"
#include <opencv2/core/utility.hpp>
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

namespace {

bool jpegStreamIsRestart(std::uint8_t marker)
{
    return marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7;
}

// A marker segment: from the first fill byte before its marker to the end of
// its contents (for a scan, of its header).
struct JpegStreamSegment
{
    std::size_t begin = 0;
    std::size_t marker = 0; // offset of its 0xFF and marker byte
    std::size_t end = 0;
    std::uint8_t code = 0;
};

// The marker segments of a stream in memory, one after another, as libjpeg
// meets them: bytes that are no marker are passed over (stray bytes, a
// stuffed zero, a scan's coded data up to the marker that ends it), restart
// markers stand alone, and the walk ends at the EOI, at the end of the bytes
// or at a segment whose length does not fit. Each step goes forward only,
// so the whole walk takes time in the stream's size.
class JpegStreamWalk
{
public:
    JpegStreamWalk(const std::uint8_t* bytes, std::size_t size) : m_bytes(bytes), m_size(size) {}

    bool next(JpegStreamSegment& s)
    {
        while (m_at < m_size) {
            const void* ff = std::memchr(m_bytes + m_at, 0xFF, m_size - m_at);
            if (!ff)
                break;
            const std::size_t begin = std::size_t(static_cast<const std::uint8_t*>(ff) - m_bytes);
            std::size_t at = begin;
            while (at + 1 < m_size && m_bytes[at + 1] == 0xFF)
                ++at; // fill bytes
            if (at + 1 >= m_size)
                break;
            const std::uint8_t code = m_bytes[at + 1];
            if (code == 0x00 || code == 0x01 || jpegStreamIsRestart(code)) {
                m_at = at + 2;
                continue;
            }
            if (code == JPEG_EOI || at + 4 > m_size)
                break;
            const std::size_t length = std::size_t(m_bytes[at + 2]) << 8 | m_bytes[at + 3];
            if (length < 2 || at + 2 + length > m_size)
                break;
            s = {begin, at, at + 2 + length, code};
            m_at = s.end;
            return true;
        }
        m_at = m_size;
        return false;
    }

    // Whether a segment other than a scan's header ends at byte `at`. Asked
    // in the stream's order, as libjpeg's warnings come, the walk goes on
    // from where it stands; asked about an earlier byte, it starts again.
    bool segmentEndsAt(std::size_t at)
    {
        if (at < m_asked)
            *this = JpegStreamWalk(m_bytes, m_size);
        m_asked = at;
        while (m_last.end < at && next(m_last)) {
        }
        return m_last.code != 0 && m_last.code != 0xDA && m_last.end == at;
    }

private:
    const std::uint8_t* m_bytes;
    std::size_t m_size;
    std::size_t m_at = 2; // past the SOI
    std::size_t m_asked = 0;
    JpegStreamSegment m_last;
};

// One decoder over one stream in memory. The decode runs between a setjmp
// and libjpeg's error exit, so it keeps no object with a destructor on that
// frame: everything lives here.
struct JpegStreamDecoder
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    jpeg_source_mgr source;
    jpeg_progress_mgr progress;
    std::jmp_buf exit;
    std::string damage;        // the first warning or error that means lost data
    bool unsupported = false;  // ... or the process libjpeg does not read that stopped it
    bool ranOut = false;       // the decoder asked for bytes past the stream's end
    bool ranOutInScan = false; // ... while rows of a scan were still to come
    bool covered[MAX_COMPONENTS] = {};
    const std::uint8_t* base = nullptr; // the bytes being read
    std::size_t size = 0;
    JpegStreamWalk segments{nullptr, 0}; // over them, for the warnings' places
};

JpegStreamDecoder* jpegStreamDecoderOf(j_common_ptr cinfo)
{
    return static_cast<JpegStreamDecoder*>(cinfo->client_data);
}

std::string jpegStreamMessage(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    return text;
}

// What a stream libjpeg stops on uses that this build of it does not read,
// though the standard defines it; null when the stop means damage. A DNL
// height leaves the frame's height 0 (a width of 0 is damage in any process),
// and the DCT processes code 8 or 12 bits (libjpeg stops at a lossless frame's
// marker, before its precision).
const char* jpegStreamUnsupportedProcess(const jpeg_decompress_struct& cinfo)
{
    const jpeg_error_mgr& err = *cinfo.err;
    switch (err.msg_code) {
    case JERR_BAD_PRECISION:
        return cinfo.data_precision == 12 ? "a JPEG of 12-bit samples" : nullptr;
    case JERR_SOF_UNSUPPORTED:
        switch (err.msg_parm.i[0]) {
        case 0xC3: // lossless, Huffman and arithmetic, sequential and hierarchical
        case 0xC7:
        case 0xCB:
        case 0xCF:
            return "lossless JPEG coding";
        case 0xC5: // differential (hierarchical) DCT processes
        case 0xC6:
        case 0xCD:
        case 0xCE:
            return "hierarchical JPEG coding";
        default:
            return nullptr;
        }
    case JERR_UNKNOWN_MARKER:
        if (err.msg_parm.i[0] == 0xDE) // DHP, which opens a hierarchical frame
            return "hierarchical JPEG coding";
        if (err.msg_parm.i[0] == 0xF7) // the frame of JPEG-LS
            return "JPEG-LS coding";
        return nullptr;
    case JERR_EMPTY_IMAGE:
        return cinfo.image_height == 0 && cinfo.image_width > 0 && cinfo.num_components > 0
                   ? "a JPEG whose height is given after its image data, by a DNL marker"
                   : nullptr;
    default:
        return nullptr;
    }
}

void jpegStreamErrorExit(j_common_ptr cinfo)
{
    JpegStreamDecoder* d = jpegStreamDecoderOf(cinfo);
    if (d->damage.empty()) {
        const char* process = cinfo->is_decompressor
                                  ? jpegStreamUnsupportedProcess(*reinterpret_cast<j_decompress_ptr>(cinfo))
                                  : nullptr;
        d->unsupported = process != nullptr;
        d->damage = process ? process : jpegStreamMessage(cinfo);
    }
    std::longjmp(d->exit, 1);
}

// Warnings libjpeg gives for a stream whose image data all decoded: metadata
// it does not understand, and bytes between two segments that are no part of
// a scan: any bytes in the header or after a segment, zeros (padding) after a
// scan's codes.
// Other bytes after a scan's codes are data its codes ended before (damaged
// codes that happen to decode), and so are bytes before a restart marker.
// Every other warning (data ending inside a scan, a code that does not decode,
// a lost restart marker, a scan that does not fit the progression) means
// lost data.
bool jpegStreamWarningIsHarmless(const jpeg_decompress_struct& cinfo, JpegStreamDecoder& d)
{
    const jpeg_error_mgr& err = *cinfo.err;
    switch (err.msg_code) {
    case JWRN_ADOBE_XFORM:
    case JWRN_JFIF_MAJOR:
    case JWRN_BOGUS_ICC:
        return true;
    case JWRN_EXTRANEOUS_DATA: {
        if (jpegStreamIsRestart(std::uint8_t(err.msg_parm.i[1])))
            return false;
        if (cinfo.input_scan_number == 0)
            return true;
        // The skipped bytes end where the marker's fill bytes begin, which is
        // where the source stands while the warning is given.
        const std::size_t count = static_cast<unsigned>(err.msg_parm.i[0]);
        std::size_t end = std::size_t(cinfo.src->next_input_byte - d.base);
        while (end > 0 && end <= d.size && d.base[end - 1] == 0xFF)
            --end;
        if (end > d.size || count > end)
            return false;
        return d.segments.segmentEndsAt(end - count)
               || std::all_of(d.base + (end - count), d.base + end, [](std::uint8_t b) { return b == 0; });
    }
    default:
        return false;
    }
}

void jpegStreamEmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // a trace
    JpegStreamDecoder* d = jpegStreamDecoderOf(cinfo);
    cinfo->err->num_warnings++;
    if (d->damage.empty() && !jpegStreamWarningIsHarmless(*reinterpret_cast<j_decompress_ptr>(cinfo), *d))
        d->damage = jpegStreamMessage(cinfo);
}

void jpegStreamOutputMessage(j_common_ptr) {}

void jpegStreamInitSource(j_decompress_ptr) {}

void jpegStreamTermSource(j_decompress_ptr) {}

// The end of the bytes: libjpeg is handed an EOI marker, as its own sources
// do, and the decoder notes where it stood.
boolean jpegStreamFillInput(j_decompress_ptr cinfo)
{
    static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
    JpegStreamDecoder* d = jpegStreamDecoderOf(reinterpret_cast<j_common_ptr>(cinfo));
    if (!d->ranOut)
        d->ranOutInScan = cinfo->input_scan_number > 0 && cinfo->input_iMCU_row < cinfo->total_iMCU_rows;
    d->ranOut = true;
    cinfo->src->next_input_byte = eoi;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

void jpegStreamSkipInput(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* src = cinfo->src;
    while (size_t(count) > src->bytes_in_buffer) {
        count -= long(src->bytes_in_buffer);
        jpegStreamFillInput(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

void jpegStreamFeed(JpegStreamDecoder& d, const std::uint8_t* data, std::size_t size)
{
    d.base = data;
    d.size = size;
    d.segments = JpegStreamWalk(data, size);
    d.source.next_input_byte = data;
    d.source.bytes_in_buffer = size;
}

// The components of the scan being read have data; called at every scan start.
void jpegStreamNoteScan(JpegStreamDecoder& d)
{
    for (int i = 0; i < d.cinfo.comps_in_scan; ++i) {
        const int c = d.cinfo.cur_comp_info[i]->component_index;
        if (c >= 0 && c < MAX_COMPONENTS)
            d.covered[c] = true;
    }
}

void jpegStreamProgress(j_common_ptr cinfo)
{
    jpegStreamNoteScan(*jpegStreamDecoderOf(cinfo));
}

// Once all input is read: whether every component got its data. A
// sequential stream needs a scan of every component, however it ends. A
// progressive one that ends with its EOI needs every component's first DC
// scan, as libjpeg's own encoder does: the standard leaves the other bits to
// the encoder. One whose data ran out instead needs every coefficient's last
// refinement, since a cut between two scans looks just like it.
std::string jpegStreamMissingData(const jpeg_decompress_struct& cinfo, const JpegStreamDecoder& d)
{
    if (cinfo.progressive_mode) {
        for (int c = 0; c < cinfo.num_components; ++c)
            for (int k = 0; k < DCTSIZE2; ++k) {
                if (d.ranOut && cinfo.coef_bits[c][k] != 0)
                    return "the data ends before the last scan";
                if (k == 0 && cinfo.coef_bits[c][0] < 0)
                    return "a component has no DC scan";
            }
        return std::string();
    }
    for (int c = 0; c < cinfo.num_components; ++c)
        if (!d.covered[c])
            return d.ranOut ? "the data ends before the scan of every component" : "a component has no scan";
    return std::string();
}

// A decompressor on the decoder's stream.
void jpegStreamCreate(JpegStreamDecoder& d)
{
    jpeg_create_decompress(&d.cinfo);
    d.cinfo.client_data = &d;
    d.cinfo.src = &d.source;
}

// The end of a decode whose rows were all read.
void jpegStreamFinish(JpegStreamDecoder& d)
{
    jpeg_decompress_struct& cinfo = d.cinfo;
    // A stream of several scans has been read to its end by now; the data of
    // one scan is checked by its codes.
    if (d.damage.empty() && jpeg_has_multiple_scans(&cinfo))
        d.damage = jpegStreamMissingData(cinfo, d);
    jpeg_finish_decompress(&cinfo);
    // Arithmetic decoding reads zeros past a scan's end without a word, so
    // data that ran out inside a scan cannot be told from the scan's end.
    if (d.damage.empty() && d.ranOutInScan && cinfo.arith_code)
        d.damage = "the data ends inside an arithmetic-coded scan";
}

// The decode itself, at an eighth of the size: every code of every scan is
// still decoded, but only the blocks' mean values are transformed.
void jpegStreamDecode(JpegStreamDecoder& d, const std::uint8_t* data, std::size_t size, const std::uint8_t* tables,
                      std::size_t tablesSize, std::uint32_t rows, std::uint32_t columns)
{
    if (setjmp(d.exit))
        return;
    jpeg_decompress_struct& cinfo = d.cinfo;
    jpegStreamCreate(d);
    if (tables && tablesSize > 0) {
        jpegStreamFeed(d, tables, tablesSize);
        if (jpeg_read_header(&cinfo, FALSE) != JPEG_HEADER_TABLES_ONLY) {
            d.damage = "the JPEG tables hold an image";
            return;
        }
        d.ranOut = d.ranOutInScan = false;
    }
    jpegStreamFeed(d, data, size);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        d.damage = "no image in the JPEG data";
        return;
    }
    if (cinfo.image_height < rows || cinfo.image_width < columns) {
        d.damage = "the JPEG data holds fewer pixels than its place in the image";
        return;
    }
    jpegStreamNoteScan(d);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    cinfo.out_color_space = cinfo.jpeg_color_space;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
    cinfo.progress = &d.progress;
    jpeg_start_decompress(&cinfo);
    JSAMPARRAY buffer = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                   cinfo.output_width * JDIMENSION(cinfo.output_components),
                                                   JDIMENSION(cinfo.rec_outbuf_height));
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, buffer, JDIMENSION(cinfo.rec_outbuf_height));
    jpegStreamFinish(d);
}


// The full-size decode of a stream of four components (CMYK or YCCK) into
// CMYK samples, `width` * 4 bytes a row; `adobe` whether the stream has an
// Adobe segment. Nothing when it holds another kind of picture.
void jpegStreamDecodeCmyk(JpegStreamDecoder& d, const std::uint8_t* data, std::size_t size,
                          std::vector<std::uint8_t>& out, std::uint32_t& width, std::uint32_t& height, bool& adobe)
{
    if (setjmp(d.exit))
        return;
    jpeg_decompress_struct& cinfo = d.cinfo;
    jpegStreamCreate(d);
    jpegStreamFeed(d, data, size);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        d.damage = "no image in the JPEG data";
        return;
    }
    if (cinfo.num_components != 4 || (cinfo.jpeg_color_space != JCS_CMYK && cinfo.jpeg_color_space != JCS_YCCK))
        return;
    jpegStreamNoteScan(d);
    cinfo.out_color_space = JCS_CMYK;
    cinfo.progress = &d.progress;
    jpeg_start_decompress(&cinfo);
    width = cinfo.output_width;
    height = cinfo.output_height;
    adobe = cinfo.saw_Adobe_marker != 0;
    out.resize(std::size_t(width) * std::size_t(height) * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + std::size_t(cinfo.output_scanline) * std::size_t(width) * 4;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpegStreamFinish(d);
}

// Bytes [at, at + count) of the open file appended to `out`, as far as the
// file has them; false when reading failed.
bool jpegStreamAppendFileBytes(int fd, std::uint64_t fileBytes, std::uint64_t at, std::uint64_t count,
                               std::vector<std::uint8_t>& out)
{
    if (at >= fileBytes)
        return true;
    const std::size_t old = out.size();
    out.resize(old + std::size_t(std::min(count, fileBytes - at)));
    std::size_t done = 0;
    while (old + done < out.size()) {
        const ssize_t got = ::pread(fd, out.data() + old + done, out.size() - old - done, off_t(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            out.resize(old + done);
            return false;
        }
        if (got == 0)
            break; // the file is shorter than it was
        done += std::size_t(got);
    }
    out.resize(old + done);
    return true;
}

bool jpegStreamIsMetadata(std::uint8_t marker)
{
    return (marker >= JPEG_APP0 && marker <= JPEG_APP0 + 15) || marker == JPEG_COM;
}

bool jpegStreamStartsWith(const std::uint8_t* bytes, const JpegStreamSegment& s, const char* text, std::size_t length)
{
    return s.end - s.marker >= 4 + length && std::memcmp(bytes + s.marker + 4, text, length) == 0;
}

// How many segments of this kind a reader uses; 0 for the rest.
int jpegStreamKept(const std::uint8_t* bytes, const JpegStreamSegment& s)
{
    switch (s.code) {
    case JPEG_APP0:
        return jpegStreamStartsWith(bytes, s, "JFIF\0", 5) ? 1 : 0;
    case JPEG_APP0 + 1:
        return jpegStreamStartsWith(bytes, s, "Exif\0", 5) || jpegStreamStartsWith(bytes, s, "http://ns.adobe.com/xap/1.0/\0", 29) ? 1 : 0;
    case JPEG_APP0 + 2:
        return jpegStreamStartsWith(bytes, s, "ICC_PROFILE\0", 12) ? 255 : 0;
    case JPEG_APP0 + 13:
        return jpegStreamStartsWith(bytes, s, "Photoshop 3.0\0", 14) ? 1 : 0;
    case JPEG_APP0 + 14:
        return jpegStreamStartsWith(bytes, s, "Adobe", 5) ? 1 : 0;
    case JPEG_COM:
        return 1;
    default:
        return 0;
    }
}

// The whole file open on `fd`; empty when it cannot be read.
std::vector<std::uint8_t> jpegStreamFileBytes(int fd)
{
    std::vector<std::uint8_t> bytes;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        jpegStreamAppendFileBytes(fd, std::uint64_t(st.st_size), 0, std::uint64_t(st.st_size), bytes);
    return bytes;
}

std::unique_ptr<JpegStreamDecoder> jpegStreamNewDecoder()
{
    auto d = std::make_unique<JpegStreamDecoder>();
    d->cinfo.client_data = d.get();
    d->cinfo.err = jpeg_std_error(&d->errors);
    d->errors.error_exit = jpegStreamErrorExit;
    d->errors.emit_message = jpegStreamEmitMessage;
    d->errors.output_message = jpegStreamOutputMessage;
    d->progress.progress_monitor = jpegStreamProgress;
    d->source.init_source = jpegStreamInitSource;
    d->source.fill_input_buffer = jpegStreamFillInput;
    d->source.skip_input_data = jpegStreamSkipInput;
    d->source.resync_to_restart = jpeg_resync_to_restart;
    d->source.term_source = jpegStreamTermSource;
    return d;
}

} // namespace

namespace JpegStream {

std::vector<std::uint8_t> inks(const std::uint8_t* data, std::size_t size, std::uint32_t& width,
                               std::uint32_t& height, std::string& reason)
{
    auto d = jpegStreamNewDecoder();
    std::vector<std::uint8_t> samples;
    bool adobe = false;
    width = height = 0;
    jpegStreamDecodeCmyk(*d, data, size, samples, width, height, adobe);
    jpeg_destroy_decompress(&d->cinfo);
    reason = d->damage;
    if (!reason.empty() || width == 0)
        return {};
    // An Adobe segment's CMYK stores 0 for full ink.
    if (adobe) {
        for (std::uint8_t& v : samples)
            v = std::uint8_t(255 - v);
    }
    return samples;
}

Verdict check(const std::uint8_t* data, std::size_t size, const std::uint8_t* tables, std::size_t tablesSize,
              std::uint32_t rows, std::uint32_t columns)
{
    auto d = jpegStreamNewDecoder();
    jpegStreamDecode(*d, data, size, tables, tablesSize, rows, columns);
    jpeg_destroy_decompress(&d->cinfo);
    Verdict v;
    v.whole = d->damage.empty();
    v.unsupported = d->unsupported;
    v.reason = d->damage;
    return v;
}

std::vector<std::uint8_t> boundedSegments(int fd)
{
    std::uint8_t head[3] = {};
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got != ssize_t(sizeof head) || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF)
        return {};
    const std::vector<std::uint8_t> bytes = jpegStreamFileBytes(fd);
    const std::uint8_t* b = bytes.data();
    JpegStreamSegment s;
    std::size_t metadata = 0;
    for (JpegStreamWalk walk(b, bytes.size()); walk.next(s);)
        metadata += jpegStreamIsMetadata(s.code) ? 1 : 0;
    if (metadata <= kMaxSegments)
        return {};
    std::vector<std::uint8_t> out;
    out.reserve(bytes.size());
    std::size_t from = 0;
    // Kept so far of each kind: the marker, and for APP1 Exif apart from XMP.
    std::vector<int> kept(512, 0);
    for (JpegStreamWalk walk(b, bytes.size()); walk.next(s);) {
        if (!jpegStreamIsMetadata(s.code))
            continue;
        const std::size_t kind = s.code + (jpegStreamStartsWith(b, s, "Exif\0", 5) ? 256u : 0u);
        if (kept[kind] < jpegStreamKept(b, s)) {
            ++kept[kind];
            continue;
        }
        out.insert(out.end(), b + from, b + s.begin);
        from = s.end;
    }
    out.insert(out.end(), b + from, b + bytes.size());
    return out;
}

Verdict checkTiff(int fd, const std::string& name)
{
    Verdict unread;
    unread.reason = "the file could not be read to check its JPEG data";
    TIFF* tif = TiffExtent::openForReading(fd, name, nullptr);
    if (!tif)
        return unread;
    // The page the reader decodes.
    TiffPixels::photoOf(tif);
    uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
    uint32_t width = 0, height = 0, rowsPerStrip = 0, tileWidth = 0, tileLength = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    const bool tiled = TIFFIsTiled(tif) != 0;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
    }
    const uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const std::uint64_t fileBytes = TiffExtent::fileSize(tif);
    // The pieces' bytes are read straight from the descriptor, by every
    // thread at once, while libtiff is not called.
    Verdict whole;
    whole.whole = true;
    if (compression == COMPRESSION_OJPEG) {
        // libtiff gives no raw access to old-style data: it is read from the file.
        uint64_t header = 0, headerBytes = 0;
        std::vector<std::uint8_t> stream;
        bool read = true;
        if (TIFFGetField(tif, TIFFTAG_JPEGIFOFFSET, &header) && TIFFGetField(tif, TIFFTAG_JPEGIFBYTECOUNT, &headerBytes)
            && header > 0 && headerBytes > 0) {
            read = jpegStreamAppendFileBytes(fd, fileBytes, header, headerBytes, stream);
            for (uint32_t i = 0; read && i < pieces && !stream.empty(); ++i)
                read = jpegStreamAppendFileBytes(fd, fileBytes, TIFFGetStrileOffset(tif, i),
                                                 TIFFGetStrileByteCount(tif, i), stream);
        }
        TIFFClose(tif);
        if (!read)
            return unread;
        if (stream.empty())
            return whole;
        Verdict v = check(stream.data(), stream.size(), nullptr, 0, height, width);
        if (!v.whole && !v.unsupported)
            v.reason = "damaged JPEG data: " + v.reason;
        return v;
    }
    if (compression != COMPRESSION_JPEG || pieces == 0) {
        TIFFClose(tif);
        return whole;
    }
    std::vector<std::uint8_t> tables;
    uint32_t tablesBytes = 0;
    void* tablesData = nullptr;
    if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tablesBytes, &tablesData) && tablesData && tablesBytes > 0)
        tables.assign(static_cast<const std::uint8_t*>(tablesData),
                      static_cast<const std::uint8_t*>(tablesData) + tablesBytes);
    // libtiff may load the strip arrays lazily: they are taken here, on one thread.
    std::vector<std::uint64_t> offsets(pieces), counts(pieces);
    for (uint32_t i = 0; i < pieces; ++i) {
        offsets[i] = TIFFGetStrileOffset(tif, i);
        counts[i] = std::min<std::uint64_t>(TIFFGetStrileByteCount(tif, i), fileBytes);
    }
    // A piece's rows and columns as its JPEG stream must give them; separate
    // planes of subsampled colours hold fewer, and are not measured.
    const bool measured = planar == PLANARCONFIG_CONTIG && (tiled || rowsPerStrip > 0);
    auto rowsOf = [&](uint32_t i) -> uint32_t {
        if (!measured)
            return 0;
        if (tiled)
            return tileLength;
        const std::uint64_t first = std::uint64_t(i) * rowsPerStrip;
        return first < height ? uint32_t(std::min<std::uint64_t>(rowsPerStrip, height - first)) : 0;
    };
    const uint32_t columns = measured ? (tiled ? tileWidth : width) : 0;
    const char* piece = tiled ? "tile " : "strip ";
    // Whole only when every piece was checked and found whole: a piece that
    // could not be read is no evidence of anything.
    std::vector<char> checked(pieces, 0);
    std::mutex lock;
    Verdict first;
    first.whole = true;
    const int stripes = std::max(1, std::min<int>(int(pieces), cv::getNumThreads()));
    cv::parallel_for_(cv::Range(0, int(pieces)), [&](const cv::Range& r) {
        std::vector<std::uint8_t> bytes;
        for (int i = r.start; i < r.end; ++i) {
            const uint32_t at = uint32_t(i);
            bytes.clear();
            if (!jpegStreamAppendFileBytes(fd, fileBytes, offsets[at], counts[at], bytes))
                break;
            Verdict v = check(bytes.data(), bytes.size(), tables.data(), tables.size(), rowsOf(at), columns);
            if (!v.whole) {
                std::lock_guard<std::mutex> g(lock);
                if (first.whole) {
                    first = v;
                    first.reason = piece + std::to_string(i) + ": " + (v.unsupported ? "" : "damaged JPEG data: ")
                                   + v.reason;
                }
                break;
            }
            checked[at] = 1;
        }
    }, stripes);
    TIFFClose(tif);
    if (!first.whole)
        return first;
    const auto missing = std::find(checked.begin(), checked.end(), 0);
    if (missing != checked.end()) {
        unread.reason = piece + std::to_string(missing - checked.begin()) + ": its JPEG data could not be read";
        return unread;
    }
    return whole;
}

} // namespace JpegStream
