// libFuzzer harness: the shared-memory exchanges as the other process leaves
// them. The input's first byte picks the exchange; the rest is a row of
// chunks, each a 16-bit little-endian length and that many bytes, written as
// the channels' files (information object, then data) the other side made or
// rewrote. The bytes then go through what this side does with them: opening
// and mapping the channels, the record's and the channels' checks, and the
// conversion of the image they describe.
//   Photoshop exchange (even first byte): record, three planes (one pair of
//   chunks for all three), mask, profile: each a pair of chunks, a missing
//   chunk a missing file.
//   Masking exchange (odd first byte): the host makes its three channels for
//   an image of 1 + byte 1 % 16 by 1 + byte 2 % 16 pixels, then the chunks
//   replace their files' bytes (record, pixels, mask), cut short or grown.
#include "cvmipc/cvmipc.h"
#include "commonapp/psimagedata.h"
#include "fuzzfiles.h"
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/workspace.h"
#include <QtCore/QByteArray>
#include <QtCore/QTemporaryDir>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct Chunks
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    // The next chunk; false once the input ends.
    bool next(QByteArray& out)
    {
        if (size - at < 2)
            return false;
        const size_t length = size_t(data[at]) | (size_t(data[at + 1]) << 8);
        at += 2;
        const size_t take = std::min(length, size - at);
        out = QByteArray(reinterpret_cast<const char*>(data + at), int(take));
        at += take;
        return true;
    }
};

std::string channelPath(const std::string& name)
{
    return vmipc::channelFolder() + "/" + name;
}

// The file as the other process leaves it: these bytes and no others.
void writeFile(const std::string& path, const QByteArray& bytes)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
        std::abort();
    ::close(fd);
}

// Writes the next pair of chunks as a channel's files; a missing chunk leaves no file.
void writeChannel(Chunks& in, const std::string& name)
{
    QByteArray info, data;
    ::unlink(channelPath(name + "Info").c_str());
    ::unlink(channelPath(name).c_str());
    if (in.next(info))
        writeFile(channelPath(name + "Info"), info);
    if (in.next(data))
        writeFile(channelPath(name), data);
}

template <typename T>
std::unique_ptr<CVmIPC<T>> openChannel(const char* name)
{
    try {
        return std::make_unique<CVmIPC<T>>(std::string(name));
    } catch (int) {
    } catch (const std::exception&) {
    }
    return nullptr;
}

using Raw = CVmIPC<unsigned char>;

void photoshop(Chunks& in)
{
    writeChannel(in, kIPCParamChannel);
    QByteArray planeInfo, planeData;
    const bool hasInfo = in.next(planeInfo), hasData = hasInfo && in.next(planeData);
    for (const char* plane : {kIPCPlane0Channel, kIPCPlane1Channel, kIPCPlane2Channel}) {
        ::unlink(channelPath(std::string(plane) + "Info").c_str());
        ::unlink(channelPath(plane).c_str());
        if (hasInfo)
            writeFile(channelPath(std::string(plane) + "Info"), planeInfo);
        if (hasData)
            writeFile(channelPath(plane), planeData);
    }
    writeChannel(in, kIPCMaskChannel);
    writeChannel(in, kIPCSrcIccChannel);

    // The plug-in run's order of checks.
    const auto param = openChannel<IPCParams>(kIPCParamChannel);
    if (!param || param->mappedBytes() < sizeof(IPCParams) || !param->tryLock())
        return;
    IPCParamsHead head;
    std::memcpy(&head, param->data(), sizeof head);
    if (param->count() < 1 || !param->guardIntact() || !vmipc::photoshopHeadProblem(head, ImageIOManager::kMaxPixels).empty())
        return;
    std::unique_ptr<Raw> mask;
    if (head.hasMask != 0 && !(mask = openChannel<unsigned char>(kIPCMaskChannel)))
        return;
    std::unique_ptr<Raw> planes[3];
    const char* const names[3] = {kIPCPlane0Channel, kIPCPlane1Channel, kIPCPlane2Channel};
    for (int i = 0; i < 3; ++i)
        if (!(planes[i] = openChannel<unsigned char>(names[i])) || !planes[i]->tryLock())
            return;
    const auto holdsImage = [&head](const Raw& c) {
        return vmipc::rowsFit(head.rowBytes, head.height, c.count()) && c.guardIntact();
    };
    for (const auto& plane : planes)
        if (!holdsImage(*plane))
            return;
    if (mask && !holdsImage(*mask))
        return;
    const auto icc = openChannel<unsigned char>(kIPCSrcIccChannel);
    if (!icc || icc->count() < std::uint64_t(head.iccSize) || !icc->guardIntact())
        return;
    // Every byte the image is read from lies inside the mappings.
    if (std::uint64_t(head.rowBytes) * std::uint64_t(head.height) > planes[0]->mappedBytes() || icc->mappedBytes() < std::uint64_t(head.iccSize))
        __builtin_trap();
    IPCDeNoiseParams denoise;
    std::memcpy(&denoise, &param->data()->deNoiseParams, sizeof denoise);
    PSPluginImageData image(planes[0]->data(), planes[1]->data(), planes[2]->data(), mask ? mask->data() : nullptr,
                            icc->data(), head.width, head.height, head.rowBytes, head.bitDepthMode, head.iccSize,
                            &denoise);
    image.loadPSImage();
}

// Replaces the file's bytes while this side has it mapped, as the other
// process may: written over from the start, cut to the chunk's length.
void rewrite(const std::string& path, const QByteArray& bytes)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) != bytes.size() || ::ftruncate(fd, bytes.size()) != 0)
        std::abort();
    ::close(fd);
}

void masking(Chunks& in)
{
    if (in.size < 3)
        return;
    const int width = 1 + in.data[1] % 16, height = 1 + in.data[2] % 16;
    in.at = 3;
    const std::uint64_t maskRowBytes = (std::uint64_t(width) + 3) / 4 * 4, rowBytes = 4 * maskRowBytes;
    const char* const names[3] = {"__velmoraQuenby_param", "__velmoraQuenby_argb", "__velmoraQuenby_mask"};
    std::unique_ptr<CVmIPC<IPCMaskingParams>> param;
    std::unique_ptr<Raw> argb, mask;
    try {
        param = std::make_unique<CVmIPC<IPCMaskingParams>>(names[0], 1);
        argb = std::make_unique<Raw>(names[1], rowBytes * std::uint64_t(height));
        mask = std::make_unique<Raw>(names[2], maskRowBytes * std::uint64_t(height));
    } catch (...) {
        std::abort(); // the host's own channels must be made
    }
    for (const char* name : names) {
        QByteArray bytes;
        if (in.next(bytes))
            rewrite(channelPath(name), bytes);
    }
    // The host's order of checks once the program ended.
    IPCMaskingParams result;
    std::memcpy(&result, param->data(), sizeof result);
    if (param->broken() || result.status != 0 || !vmipc::maskingResultFits(result, argb->count(), mask->count()))
        return;
    const bool guardsIntact = param->guardIntact() && argb->guardIntact() && mask->guardIntact();
    if (param->broken() || argb->broken() || mask->broken() || !guardsIntact)
        return;
    Workspace::m_colorManagementSystem.convertFromQuenby(argb->data(), result.rowBytes, mask->data(),
                                                         result.maskRowBytes, result.width, result.height);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vlfuzz::quietMessages();
    // The channels' folder goes below a scratch folder of the harness's own.
    static QTemporaryDir* dir = new QTemporaryDir(QDir::tempPath() + "/vl-fuzz-XXXXXX");
    if (!dir->isValid() || ::setenv("TMPDIR", QFile::encodeName(dir->path()).constData(), 1) != 0)
        std::abort();
    Workspace::setWorkingColorProfile(QStringLiteral(":/corvane/imageio/iccs/ProPhoto.icc"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Chunks in{data, size, 1};
    if (data[0] & 1)
        masking(in);
    else
        photoshop(in);
    return 0;
}
