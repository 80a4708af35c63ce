#include "nn/numpyarchive.h"
#include "checkedsize.h"
#include <zlib.h>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

uint16_t le16(const unsigned char* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t le32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool readExactly(FILE* file, void* to, size_t bytes)
{
    return bytes == 0 || std::fread(to, 1, bytes, file) == bytes;
}

// Bytes from the file's position to its end.
uint64_t remainingBytes(FILE* file)
{
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return 0;
    const long end = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    return end > here ? uint64_t(end - here) : 0;
}

const char kMagic[] = "\x93NUMPY";
constexpr size_t kPreamble = 10; // magic, version, 16-bit header length
constexpr size_t kMaxHeaderLine = 255;

// The header dictionary's three keys, read at the fixed offsets numpy writes them.
void parseHeaderText(const std::string& text, size_t& wordSize, std::vector<size_t>& shape, bool& fortranOrder,
                     std::string* descr)
{
    const size_t fo = text.find("fortran_order");
    if (fo == std::string::npos)
        fail("parse_npy_header: failed to find header keyword: 'fortran_order'");
    fortranOrder = text.compare(std::min(fo + 16, text.size()), 4, "True") == 0;

    const size_t open = text.find('('), close = text.find(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        fail("parse_npy_header: failed to find header keyword: '(' or ')'");
    shape.clear();
    for (size_t i = open + 1; i < close;) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        uint64_t v = 0;
        for (; i < close && text[i] >= '0' && text[i] <= '9'; ++i) {
            v = v * 10 + uint64_t(text[i] - '0');
            if (v > uint64_t(INT_MAX))
                throw std::out_of_range("stoi argument out of range");
        }
        shape.push_back(size_t(v));
    }

    const size_t de = text.find("descr");
    if (de == std::string::npos)
        fail("parse_npy_header: failed to find header keyword: 'descr'");
    const size_t typeStart = de + 9, sizeStart = de + 11;
    const size_t quote = sizeStart <= text.size() ? text.find('\'', sizeStart) : std::string::npos;
    if (quote == std::string::npos)
        fail("parse_npy_header: malformed 'descr' value");
    wordSize = size_t(std::atoi(text.substr(sizeStart, quote - sizeStart).c_str()));
    if (descr)
        *descr = text.substr(typeStart, quote - typeStart);
}

void checkMagic(const unsigned char* p)
{
    if (std::memcmp(p, kMagic, 6) != 0)
        fail("parse_npy_header: not an npy member (bad magic)");
}

}

bool NumpyArray::elementCount(const std::vector<size_t>& shape, size_t& count)
{
    count = 1;
    for (size_t d : shape) {
        if (!vlsize::mul(count, d, &count))
            return false;
    }
    return true;
}

NumpyArray::NumpyArray(const std::vector<size_t>& s, size_t w, bool f, bool zeroFill)
    : shape(s), wordSize(w), fortranOrder(f)
{
    size_t bytes = 0;
    if (!elementCount(shape, valueCount) || !vlsize::mul(valueCount, w, &bytes))
        fail("npz_load: array size overflows 64 bits");
    data = std::make_shared<NumpyBytes>(bytes);
    if (zeroFill && !data->empty())
        std::memset(data->data(), 0, data->size());
}

bool NumpyArray::isLittleEndianFloat32() const
{
    return wordSize == 4 && (descr == "<f4" || descr == "=f4" || descr == "f4");
}

void parse_npy_header(const unsigned char* member, size_t memberBytes, size_t& wordSize, std::vector<size_t>& shape,
                      bool& fortranOrder, std::string* descr, size_t* headerBytes)
{
    if (memberBytes < kPreamble)
        fail("parse_npy_header: member shorter than its header");
    checkMagic(member);
    const size_t len = le16(member + 8);
    if (kPreamble + len > memberBytes)
        fail("parse_npy_header: header longer than the member");
    parseHeaderText(std::string(reinterpret_cast<const char*>(member) + kPreamble, len), wordSize, shape,
                    fortranOrder, descr);
    if (headerBytes)
        *headerBytes = kPreamble + len;
}

void parse_npy_header(FILE* file, size_t& wordSize, std::vector<size_t>& shape, bool& fortranOrder,
                      std::string* descr)
{
    unsigned char head[kPreamble + 1];
    if (!readExactly(file, head, sizeof head))
        fail("parse_npy_header: failed fread");
    checkMagic(head);
    std::string line(1, char(head[kPreamble]));
    while (line.back() != '\n') {
        if (line.size() > kMaxHeaderLine)
            fail("parse_npy_header: header line longer than 255 characters");
        const int c = std::fgetc(file);
        if (c == EOF)
            fail("parse_npy_header: failed fread");
        line.push_back(char(c));
    }
    // The data begins right after the newline; a length field that says
    // otherwise leaves the data offset in doubt.
    if (le16(head + 8) != line.size())
        fail("parse_npy_header: header length field does not match the header line");
    parseHeaderText(line, wordSize, shape, fortranOrder, descr);
}

NumpyArray load_the_npy_file(FILE* file, size_t memberBytes)
{
    const long start = std::ftell(file);
    size_t wordSize = 0;
    std::vector<size_t> shape;
    bool fortranOrder = false;
    std::string descr;
    parse_npy_header(file, wordSize, shape, fortranOrder, &descr);
    const size_t headerBytes = size_t(std::ftell(file) - start);

    size_t count = 0, dataBytes = 0;
    if (!NumpyArray::elementCount(shape, count) || !vlsize::mul(count, wordSize, &dataBytes))
        fail("npz_load: array size overflows 64 bits");
    if (memberBytes != SIZE_MAX && (headerBytes > memberBytes || dataBytes > memberBytes - headerBytes))
        fail("load_the_npy_file: array data past the end of the member");
    if (dataBytes > remainingBytes(file))
        fail("load_the_npy_file: failed fread");

    NumpyArray arr(shape, wordSize, fortranOrder, false);
    arr.descr = descr;
    if (!readExactly(file, arr.data->data(), dataBytes))
        fail("load_the_npy_file: failed fread");
    if (memberBytes != SIZE_MAX)
        std::fseek(file, start + long(memberBytes), SEEK_SET);
    return arr;
}

NumpyArray inflate_npy_member(FILE* file, uint32_t compressedBytes, uint32_t uncompressedBytes)
{
    if (compressedBytes > remainingBytes(file))
        fail("load_the_npy_file: failed fread");
    // Deflate never shrinks data by more than about 1032:1; a larger claim is
    // refused before anything of that size is allocated.
    if (uint64_t(uncompressedBytes) > uint64_t(compressedBytes) * 1032 + 64)
        fail("inflate_npy_member: uncompressed size impossible for the compressed size");
    std::vector<unsigned char> packed(compressedBytes);
    if (!readExactly(file, packed.data(), compressedBytes))
        fail("load_the_npy_file: failed fread");

    NumpyBytes member(uncompressedBytes);
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        fail("inflate_npy_member: zlib failed to start");
    zs.next_in = packed.data();
    zs.avail_in = compressedBytes;
    zs.next_out = member.data();
    zs.avail_out = uncompressedBytes;
    const int rc = inflate(&zs, Z_FINISH);
    const uLong produced = zs.total_out;
    inflateEnd(&zs);
    if (rc != Z_STREAM_END || produced != uncompressedBytes)
        fail("inflate_npy_member: compressed data corrupt or not of the stated size");

    size_t wordSize = 0, headerBytes = 0;
    std::vector<size_t> shape;
    bool fortranOrder = false;
    std::string descr;
    parse_npy_header(member.data(), member.size(), wordSize, shape, fortranOrder, &descr, &headerBytes);
    size_t count = 0, dataBytes = 0;
    if (!NumpyArray::elementCount(shape, count) || !vlsize::mul(count, wordSize, &dataBytes))
        fail("npz_load: array size overflows 64 bits");
    if (dataBytes > member.size() - headerBytes)
        fail("load_the_npy_file: array data past the end of the member");
    NumpyArray arr(shape, wordSize, fortranOrder, false);
    arr.descr = descr;
    // The data are the member's last bytes, whatever padding the header has.
    std::memcpy(arr.data->data(), member.data() + member.size() - arr.byteCount(), arr.byteCount());
    return arr;
}

NumpyArchive npz_load(std::string path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        fail("npz_load: Error! Unable to open file " + path + "!");
    std::unique_ptr<FILE, int (*)(FILE*)> closer(file, &std::fclose);

    NumpyArchive archive;
    for (;;) {
        unsigned char local[30];
        if (!readExactly(file, local, sizeof local))
            fail("npz_load: failed fread");
        if (local[2] != 0x03 || local[3] != 0x04)
            return archive; // the central directory begins

        const uint16_t flags = le16(local + 6);
        const uint16_t method = le16(local + 8);
        const uint32_t compressed = le32(local + 18), uncompressed = le32(local + 22);
        std::string name(le16(local + 26), '\0');
        if (!readExactly(file, &name[0], name.size()))
            fail("npz_load: failed fread");
        if (name.size() < 4)
            fail("npz_load: invalid string position: member name \"" + name + "\" is shorter than four characters");
        name.erase(name.size() - 4);
        const uint16_t extraBytes = le16(local + 28);
        if (extraBytes && std::fseek(file, extraBytes, SEEK_CUR) != 0)
            fail("npz_load: failed fread");

        // The sizes must stand in the local header: one kept only in a data
        // descriptor or a zip64 field cannot bound the member.
        if (flags & 0x0008)
            fail("npz_load: member " + name + " keeps its sizes in a data descriptor (not supported)");
        if (compressed == 0xFFFFFFFFu || uncompressed == 0xFFFFFFFFu)
            fail("npz_load: member " + name + " keeps its sizes only in a zip64 field (not supported)");

        archive[name] = method == 0 ? load_the_npy_file(file, compressed)
                                    : inflate_npy_member(file, compressed, uncompressed);
    }
}
