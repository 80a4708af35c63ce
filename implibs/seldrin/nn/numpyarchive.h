#pragma once
// Reader of numpy array archives (.npz: a zip of .npy members, stored or
// deflated), walking the zip's local headers. Every fault of the file (short
// reads, malformed or overlong headers, sizes that do not fit the member or the
// file) is raised as an exception carrying the reader's message; nothing is
// returned from a damaged archive.
// Threads: reentrant, no shared state.
#include "seldrin/seldrin_global.h"
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Byte storage whose elements are left as they are on resizing: the reader
// overwrites every byte, so a zero fill would only cost a pass over memory.
template <typename T>
struct UninitializedAllocator : std::allocator<T>
{
    template <typename U>
    struct rebind
    {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using NumpyBytes = std::vector<unsigned char, UninitializedAllocator<unsigned char>>;

// One member: the raw element bytes exactly as stored, with the header's shape,
// element size, order and type string. Copies share the byte buffer.
struct SELDRIN_EXPORT NumpyArray
{
    NumpyArray() = default;
    // Storage for valueCount x wordSize bytes, zero-filled unless the caller
    // fills every byte itself; throws on a size that overflows 64 bits.
    NumpyArray(const std::vector<size_t>& shape, size_t wordSize, bool fortranOrder, bool zeroFill = true);

    std::shared_ptr<NumpyBytes> data;
    std::vector<size_t> shape;
    size_t wordSize = 0;
    bool fortranOrder = false;
    size_t valueCount = 0;
    // The header's "descr" value, such as "<f4" (byte order, type letter, size).
    std::string descr;

    size_t byteCount() const { return valueCount * wordSize; }
    const unsigned char* bytes() const { return data ? data->data() : nullptr; }
    // Little-endian 4-byte IEEE floats ("<f4", or "=f4"/"f4" on this little-endian host).
    bool isLittleEndianFloat32() const;

    // The product of a shape (1 for a scalar); false when it overflows 64 bits.
    static bool elementCount(const std::vector<size_t>& shape, size_t& count);
};

// Members by name (the entry name less its last four characters), ordered by
// unsigned byte comparison; a later member of the same name replaces an earlier one.
using NumpyArchive = std::map<std::string, NumpyArray>;

SELDRIN_EXPORT NumpyArchive npz_load(std::string path);

// A member whose values are left where the archive holds them: in the mapped
// file for a stored member, in its inflated bytes for a deflated one.
struct NumpyMemberView
{
    NumpyArray header; // shape, word size, order and type; no data of its own
    const unsigned char* values = nullptr; // header.byteCount() bytes
};

// The members of an archive, found with the same checks and errors as
// npz_load but without copying any values: the file is mapped, stored members
// are read in place and deflated ones are inflated in parallel. The views stay
// valid as long as this object lives.
// Threads: one thread at a time; OpenCV's pool inflates.
class SELDRIN_EXPORT NumpyArchiveView
{
public:
    explicit NumpyArchiveView(const std::string& path);
    ~NumpyArchiveView();
    NumpyArchiveView(const NumpyArchiveView&) = delete;
    NumpyArchiveView& operator=(const NumpyArchiveView&) = delete;

    // By name as in NumpyArchive (a later member of the same name wins).
    const std::map<std::string, NumpyMemberView>& members() const { return m_members; }

    struct Mapping; // the file's bytes

private:
    std::unique_ptr<Mapping> m_file;
    std::vector<std::shared_ptr<NumpyBytes>> m_inflated;
    std::map<std::string, NumpyMemberView> m_members;
};

// Header parsing from a member held in memory (memberBytes long). headerBytes
// receives the length of magic, version, length field and header text.
SELDRIN_EXPORT void parse_npy_header(const unsigned char* member, size_t memberBytes, size_t& wordSize,
                                     std::vector<size_t>& shape, bool& fortranOrder, std::string* descr = nullptr,
                                     size_t* headerBytes = nullptr);
