#pragma once
// Writes numpy archives for tests: npy members (any type string, shape and
// order), stored or raw-deflated into a zip with or without its central
// directory, plus random convolution weights scaled by their fan-in. Hostile
// archives are built by editing the bytes this returns.
#include <zlib.h>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace npztest {

struct Member
{
    std::string name; // without ".npy"
    std::vector<size_t> shape;
    std::string data; // raw element bytes
    std::string descr = "<f4";
    bool fortran = false;
};

inline Member floats(const std::string& name, std::vector<size_t> shape, const std::vector<float>& v)
{
    Member m{name, std::move(shape), std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4)};
    return m;
}

inline size_t count(const std::vector<size_t>& shape)
{
    size_t n = 1;
    for (size_t d : shape)
        n *= d;
    return n;
}

// Uniform values in +-sqrt(3 / fanIn), which keeps activations near unit spread.
inline std::vector<float> randomValues(size_t n, size_t fanIn, unsigned seed)
{
    std::mt19937 rng(seed);
    const float a = std::sqrt(3.0f / float(fanIn ? fanIn : 1));
    std::uniform_real_distribution<float> u(-a, a);
    std::vector<float> v(n);
    for (float& x : v)
        x = u(rng);
    return v;
}

inline Member kernel(const std::string& name, size_t kh, size_t kw, size_t in, size_t out, unsigned seed)
{
    return floats(name, {kh, kw, in, out}, randomValues(kh * kw * in * out, kh * kw * in, seed));
}

// The npy header numpy writes: the dictionary, padded with spaces to a multiple of 64.
inline std::string npyHeader(const Member& m)
{
    std::string shape = "(";
    for (size_t i = 0; i < m.shape.size(); ++i)
        shape += std::to_string(m.shape[i]) + (m.shape.size() == 1 ? "," : i + 1 < m.shape.size() ? ", " : "");
    shape += ")";
    std::string dict = "{'descr': '" + m.descr + "', 'fortran_order': " + (m.fortran ? "True" : "False")
                       + ", 'shape': " + shape + ", }";
    while ((10 + dict.size() + 1) % 64)
        dict += ' ';
    dict += '\n';
    std::string h("\x93NUMPY\x01\x00", 8);
    h += char(dict.size() & 0xff);
    h += char(dict.size() >> 8);
    return h + dict;
}

inline std::string npy(const Member& m)
{
    return npyHeader(m) + m.data;
}

inline std::string rawDeflate(const std::string& in)
{
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, uLong(in.size())) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = uInt(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

inline void put16(std::string& s, uint32_t v)
{
    s += char(v & 0xff);
    s += char((v >> 8) & 0xff);
}

inline void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

struct Entry
{
    std::string fileName; // as stored in the zip ("a.npy")
    std::string payload;  // the member's bytes before compression
    bool deflate = false;
};

inline Entry entry(const Member& m, bool deflate = false)
{
    return Entry{m.name + ".npy", npy(m), deflate};
}

// The zip bytes: local headers and data, then (unless left out) the central
// directory and its end record.
inline std::string zip(const std::vector<Entry>& entries, bool centralDirectory = true)
{
    std::string out, central;
    for (const Entry& e : entries) {
        const std::string data = e.deflate ? rawDeflate(e.payload) : e.payload;
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.payload.data()), uInt(e.payload.size())));
        const uint32_t offset = uint32_t(out.size());
        std::string local;
        put32(local, 0x04034b50);
        put16(local, 20);
        put16(local, 0);
        put16(local, e.deflate ? 8 : 0);
        put32(local, 0);
        put32(local, crc);
        put32(local, uint32_t(data.size()));
        put32(local, uint32_t(e.payload.size()));
        put16(local, uint32_t(e.fileName.size()));
        put16(local, 0);
        out += local + e.fileName + data;

        put32(central, 0x02014b50);
        put16(central, 20);
        central += local.substr(4, 26);
        put16(central, 0); // comment
        put16(central, 0); // disk
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += e.fileName;
    }
    if (!centralDirectory)
        return out;
    const uint32_t cdOffset = uint32_t(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, uint32_t(entries.size()));
    put16(out, uint32_t(entries.size()));
    put32(out, uint32_t(central.size()));
    put32(out, cdOffset);
    put16(out, 0);
    return out;
}

inline bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(f);
}

inline bool writeNpz(const std::string& path, const std::vector<Member>& members, bool deflate = false)
{
    std::vector<Entry> entries;
    for (const Member& m : members)
        entries.push_back(entry(m, deflate));
    return writeFile(path, zip(entries));
}

}
