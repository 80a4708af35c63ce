#pragma once
#include <cstddef>
#include <cstdint>

// One fuzzing input: byte 0 picks the file suffix (so every reader the suffix
// selects is reached), byte 1 the reading flags, the rest is the file.
namespace vlfuzz {
// The password of the model archive seeds and of the harness reading them.
constexpr const char* kModelPassword = "vl-fuzz-model";
constexpr const char* kSuffixes[] = {"jpg", "png", "tif", "psd", "jp2", "dng", "cr2", "nef"};
constexpr size_t kSuffixCount = sizeof(kSuffixes) / sizeof(kSuffixes[0]);
constexpr size_t kHeader = 2;
enum Flags : uint8_t {
    Read16 = 1,
    DropAlpha = 2,
    Skip = 4,
    OutputShift = 3, // two bits: 0 working, 1 sRGB, 2 none
};
}
