#pragma once
// Reader of numpy array archives (.npz: a zip of .npy members, stored or
// deflated), walking the zip's local headers. Every fault of the file (short
// reads, malformed or overlong headers, sizes that do not fit the member or the
// file) is raised as an exception carrying the reader's message; nothing is
// returned from a damaged archive.
// Threads: reentrant, no shared state.
#include "seldrin_global.h"
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One member: the raw element bytes exactly as stored, with the header's shape,
// element size, order and type string. Copies share the byte buffer.
struct SELDRIN_EXPORT NumpyArray
{
    NumpyArray() = default;
    // Zero-filled storage for valueCount x wordSize bytes; throws on a size that
    // overflows 64 bits.
    NumpyArray(const std::vector<size_t>& shape, size_t wordSize, bool fortranOrder);

    std::shared_ptr<std::vector<unsigned char>> data;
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

// A stored member whose npy bytes start at the file's position; memberBytes is
// the member's size from the zip header (SIZE_MAX when unknown); the position is
// left after the data.
SELDRIN_EXPORT NumpyArray load_the_npy_file(FILE* file, size_t memberBytes = SIZE_MAX);
// A deflated member of compressedBytes at the file's position (left after them).
SELDRIN_EXPORT NumpyArray inflate_npy_member(FILE* file, uint32_t compressedBytes, uint32_t uncompressedBytes);

// Header parsing: from a member held in memory (memberBytes long) or from the
// file's position (left at the first data byte). headerBytes receives the
// length of magic, version, length field and header text.
SELDRIN_EXPORT void parse_npy_header(const unsigned char* member, size_t memberBytes, size_t& wordSize,
                                     std::vector<size_t>& shape, bool& fortranOrder, std::string* descr = nullptr,
                                     size_t* headerBytes = nullptr);
SELDRIN_EXPORT void parse_npy_header(FILE* file, size_t& wordSize, std::vector<size_t>& shape, bool& fortranOrder,
                                     std::string* descr = nullptr);
