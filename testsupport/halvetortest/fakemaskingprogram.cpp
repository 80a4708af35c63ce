// A stand-in for the maker's masking program: opens the three channels the
// filter host made, writes a mask and a status, and misbehaves on request.
//
//   VL_FAKE_MASKING         what to do (default "mask"):
//     mask                  mask (x * 7 + y * 13) mod 256, status 0
//     done                  status 0 at once, nothing else written
//     status:N              status N
//     exit                  end without touching the record (status stays 0xFF)
//     crash                 killed by a signal
//     width:N, height:N, rowBytes:N, maskRowBytes:N
//                           the mask, status 0, then that field rewritten
//     guard:param|argb|mask the mask, status 0, and one byte after that channel's data
//     cut:param|argb|mask   the mask, status 0, then that channel's file cut to 0 bytes
//                           (the other side's mapping then reads past the file's end)
//     leave:W:H             not the masking program: a filter host killed during
//                           its run, leaving channels for a W x H picture behind,
//                           the parameter channel locked
//   VL_FAKE_MASKING_REPORT  a folder that receives what the program was given:
//                           args.txt, param.bin, argb.bin, mask.bin, info.bin
#include "cvmipc/cvmipc.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {
void save(const std::string& folder, const char* name, const void* bytes, std::size_t size)
{
    const std::string path = folder + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes, 1, size, f);
        std::fclose(f);
    }
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

int valueAfterColon(const std::string& text)
{
    return std::atoi(text.c_str() + text.find(':') + 1);
}
}

int main(int argc, char** argv)
{
    const char* modeEnv = std::getenv("VL_FAKE_MASKING");
    const std::string mode = modeEnv && *modeEnv ? modeEnv : "mask";
    if (mode == "crash")
        ::kill(::getpid(), SIGKILL);
    if (mode == "exit")
        return 0;
    try {
        if (startsWith(mode, "leave:")) {
            int width = 0, height = 0;
            std::sscanf(mode.c_str(), "leave:%d:%d", &width, &height);
            const std::uint64_t maskRowBytes = (std::uint64_t(width) + 3) / 4 * 4;
            CVmIPC<IPCMaskingParams> param("__velmoraQuenby_param", 1);
            CVmIPC<unsigned char> argb("__velmoraQuenby_argb", 4 * maskRowBytes * height);
            CVmIPC<unsigned char> mask("__velmoraQuenby_mask", maskRowBytes * height);
            param.tryLock();
            ::kill(::getpid(), SIGKILL);
        }
        CVmIPC<IPCMaskingParams> param("__velmoraQuenby_param");
        CVmIPC<unsigned char> argb("__velmoraQuenby_argb");
        CVmIPC<unsigned char> mask("__velmoraQuenby_mask");
        IPCMaskingParams& record = *param.data();
        std::string cut;

        if (const char* report = std::getenv("VL_FAKE_MASKING_REPORT")) {
            std::string args;
            for (int i = 1; i < argc; ++i)
                args += std::string(i > 1 ? "\n" : "") + argv[i];
            save(report, "args.txt", args.data(), args.size());
            // The channels as handed over, guard bytes included.
            save(report, "param.bin", param.data(), param.mappedBytes());
            save(report, "argb.bin", argb.data(), argb.mappedBytes());
            save(report, "mask.bin", mask.data(), mask.mappedBytes());
            save(report, "info.bin", param.info(), sizeof(IPCInfo));
        }
        if (!param.tryLock()) {
            std::fprintf(stderr, "fake masking program: the parameter channel is locked\n");
            return 3;
        }
        if (mode == "done") {
            record.status = 0;
        } else if (startsWith(mode, "status:")) {
            record.status = static_cast<std::uint8_t>(valueAfterColon(mode));
        } else {
            for (int y = 0; y < record.height; ++y)
                for (int x = 0; x < record.width; ++x)
                    mask.data()[std::size_t(y) * record.maskRowBytes + x] = static_cast<unsigned char>(x * 7 + y * 13);
            record.status = 0;
            if (startsWith(mode, "width:"))
                record.width = valueAfterColon(mode);
            else if (startsWith(mode, "height:"))
                record.height = valueAfterColon(mode);
            else if (startsWith(mode, "rowBytes:"))
                record.rowBytes = valueAfterColon(mode);
            else if (startsWith(mode, "maskRowBytes:"))
                record.maskRowBytes = valueAfterColon(mode);
            else if (mode == "guard:param")
                reinterpret_cast<unsigned char*>(param.data())[sizeof(IPCMaskingParams)] = 0;
            else if (mode == "guard:argb")
                argb.data()[argb.count()] = 0;
            else if (mode == "guard:mask")
                mask.data()[mask.count() + 15] = 0;
            else if (startsWith(mode, "cut:"))
                cut = "__velmoraQuenby_" + mode.substr(4);
        }
        param.unlock();
        if (!cut.empty() && ::truncate((vmipc::channelFolder() + "/" + cut).c_str(), 0) != 0) {
            std::perror("fake masking program: truncate");
            return 3;
        }
        return 0;
    } catch (int error) {
        std::fprintf(stderr, "fake masking program: channel error %d\n", error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake masking program: %s\n", e.what());
    }
    return 3;
}
