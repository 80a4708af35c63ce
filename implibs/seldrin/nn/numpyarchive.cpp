#include "nn/numpyarchive.h"
#include "corvane/checkedsize.h"
#include <opencv2/core/utility.hpp>
#include <zlib.h>
#include <climits>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The archive file in memory: mapped read-only, or read whole where it cannot
// be mapped (an empty file, a special file).
struct NumpyArchiveView::Mapping
{
    const unsigned char* bytes = nullptr;
    size_t size = 0;
    void* mapped = nullptr;
    std::vector<unsigned char> copy;

    explicit Mapping(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            fail("npz_load: Error! Unable to open file " + path + "!");
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            // Every byte is read: the page tables are filled in the one call
            // rather than by a page fault every 64 KiB, each of which costs a
            // trap into the kernel (dear on a virtual machine).
            void* m = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (m != MAP_FAILED) {
                mapped = m;
                size = size_t(st.st_size);
                bytes = static_cast<const unsigned char*>(m);
                ::madvise(m, size, MADV_WILLNEED);
            }
        }
        if (!mapped) {
            unsigned char chunk[65536];
            for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
                copy.insert(copy.end(), chunk, chunk + n);
            bytes = copy.data();
            size = copy.size();
        }
        ::close(fd);
    }
    ~Mapping()
    {
        if (mapped)
            ::munmap(mapped, size);
    }
    // Bytes from an offset to the end (none past it).
    size_t left(size_t at) const { return at < size ? size - at : 0; }
};

namespace {

// The header of a stored member at `at`, read as a stream would read it: the
// text ends at its newline, wherever the length field says it ends, and may
// run on past the member into the file's next bytes.
void parseStoredHeader(const NumpyArchiveView::Mapping& file, size_t at, size_t& wordSize,
                       std::vector<size_t>& shape, bool& fortranOrder, std::string& descr, size_t& headerBytes)
{
    if (file.left(at) < kPreamble + 1)
        fail("parse_npy_header: failed fread");
    const unsigned char* head = file.bytes + at;
    checkMagic(head);
    size_t end = at + kPreamble + 1;
    std::string line(1, char(head[kPreamble]));
    while (line.back() != '\n') {
        if (line.size() > kMaxHeaderLine)
            fail("parse_npy_header: header line longer than 255 characters");
        if (file.left(end) == 0)
            fail("parse_npy_header: failed fread");
        line.push_back(char(file.bytes[end++]));
    }
    // The data begins right after the newline; a length field that says
    // otherwise leaves the data offset in doubt.
    if (le16(head + 8) != line.size())
        fail("parse_npy_header: header length field does not match the header line");
    parseHeaderText(line, wordSize, shape, fortranOrder, &descr);
    headerBytes = end - at;
}

NumpyArray headerOnly(std::vector<size_t> shape, size_t wordSize, bool fortranOrder, std::string descr)
{
    NumpyArray a;
    size_t bytes = 0;
    if (!NumpyArray::elementCount(shape, a.valueCount) || !vlsize::mul(a.valueCount, wordSize, &bytes))
        fail("npz_load: array size overflows 64 bits");
    a.shape = std::move(shape);
    a.wordSize = wordSize;
    a.fortranOrder = fortranOrder;
    a.descr = std::move(descr);
    return a;
}

// One deflated member: inflated into bytes of its own, then its header read.
void inflateMember(const unsigned char* packed, uint32_t compressedBytes, uint32_t uncompressedBytes,
                   std::shared_ptr<NumpyBytes>& owner, NumpyMemberView& view)
{
    owner = std::make_shared<NumpyBytes>(uncompressedBytes);
    NumpyBytes& member = *owner;
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        fail("inflate_npy_member: zlib failed to start");
    zs.next_in = const_cast<unsigned char*>(packed);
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
    view.header = headerOnly(std::move(shape), wordSize, fortranOrder, std::move(descr));
    if (view.header.byteCount() > member.size() - headerBytes)
        fail("load_the_npy_file: array data past the end of the member");
    // The data are the member's last bytes, whatever padding the header has.
    view.values = member.data() + member.size() - view.header.byteCount();
}

struct Found
{
    std::string name;
    NumpyMemberView view;
    // A deflated member still to inflate.
    const unsigned char* packed = nullptr;
    uint32_t compressed = 0, uncompressed = 0;
    std::exception_ptr error;
};

}

NumpyArchiveView::NumpyArchiveView(const std::string& path) : m_file(new Mapping(path))
{
    // The local headers in file order; the first fault ends the walk, and only
    // a fault of an earlier member (found when it is inflated) comes before it.
    const Mapping& file = *m_file;
    std::vector<Found> found;
    std::exception_ptr walkError;
    try {
        for (size_t at = 0;;) {
            if (file.left(at) < 30)
                fail("npz_load: failed fread");
            const unsigned char* local = file.bytes + at;
            at += 30;
            if (local[2] != 0x03 || local[3] != 0x04)
                break; // the central directory begins

            const uint16_t flags = le16(local + 6);
            const uint16_t method = le16(local + 8);
            const uint32_t compressed = le32(local + 18), uncompressed = le32(local + 22);
            const size_t nameBytes = le16(local + 26);
            if (file.left(at) < nameBytes)
                fail("npz_load: failed fread");
            std::string name(reinterpret_cast<const char*>(file.bytes + at), nameBytes);
            at += nameBytes;
            if (name.size() < 4)
                fail("npz_load: invalid string position: member name \"" + name + "\" is shorter than four characters");
            name.erase(name.size() - 4);
            at += le16(local + 28);

            // The sizes must stand in the local header: one kept only in a data
            // descriptor or a zip64 field cannot bound the member.
            if (flags & 0x0008)
                fail("npz_load: member " + name + " keeps its sizes in a data descriptor (not supported)");
            if (compressed == 0xFFFFFFFFu || uncompressed == 0xFFFFFFFFu)
                fail("npz_load: member " + name + " keeps its sizes only in a zip64 field (not supported)");

            Found f;
            f.name = std::move(name);
            if (method == 0) {
                size_t wordSize = 0, headerBytes = 0;
                std::vector<size_t> shape;
                bool fortranOrder = false;
                std::string descr;
                parseStoredHeader(file, at, wordSize, shape, fortranOrder, descr, headerBytes);
                f.view.header = headerOnly(std::move(shape), wordSize, fortranOrder, std::move(descr));
                const size_t dataBytes = f.view.header.byteCount();
                if (headerBytes > compressed || dataBytes > compressed - headerBytes)
                    fail("load_the_npy_file: array data past the end of the member");
                if (dataBytes > file.left(at + headerBytes))
                    fail("load_the_npy_file: failed fread");
                f.view.values = file.bytes + at + headerBytes;
            } else {
                if (compressed > file.left(at))
                    fail("load_the_npy_file: failed fread");
                // Deflate never shrinks data by more than about 1032:1; a larger
                // claim is refused before anything of that size is allocated.
                if (uint64_t(uncompressed) > uint64_t(compressed) * 1032 + 64)
                    fail("inflate_npy_member: uncompressed size impossible for the compressed size");
                f.packed = file.bytes + at;
                f.compressed = compressed;
                f.uncompressed = uncompressed;
            }
            at += compressed;
            found.push_back(std::move(f));
        }
    } catch (...) {
        walkError = std::current_exception();
    }

    m_inflated.resize(found.size());
    cv::parallel_for_(cv::Range(0, int(found.size())), [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
            if (!found[size_t(i)].packed)
                continue;
            try {
                inflateMember(found[size_t(i)].packed, found[size_t(i)].compressed, found[size_t(i)].uncompressed,
                              m_inflated[size_t(i)], found[size_t(i)].view);
            } catch (...) {
                found[size_t(i)].error = std::current_exception();
            }
        }
    });
    for (const Found& f : found)
        if (f.error)
            std::rethrow_exception(f.error);
    if (walkError)
        std::rethrow_exception(walkError);
    for (Found& f : found)
        m_members[f.name] = f.view;
}

NumpyArchiveView::~NumpyArchiveView() = default;

NumpyArchive npz_load(std::string path)
{
    const NumpyArchiveView view(path);
    NumpyArchive archive;
    for (const auto& member : view.members()) {
        const NumpyArray& h = member.second.header;
        NumpyArray arr(h.shape, h.wordSize, h.fortranOrder, false);
        arr.descr = h.descr;
        if (arr.byteCount())
            std::memcpy(arr.data->data(), member.second.values, arr.byteCount());
        archive[member.first] = std::move(arr);
    }
    return archive;
}
