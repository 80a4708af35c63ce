#pragma once
#include "imageio/colorprofile.h"
#include "corvane_global.h"
#include <OpenImageIO/imageio.h>
#include <lcms2.h>
#include <opencv2/core.hpp>
#include <QtCore/QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QImage;
class QWindow;

// Pixel conversions between the working space, files, the display and the host
// programs, on Little CMS. The one process-wide instance is
// Workspace::m_colorManagementSystem.
//
// Every conversion returns false when it did not write its output and never
// throws. The display profile and its transforms are replaced on the GUI thread
// while the render thread converts with them: they are held under a mutex and by
// shared ownership, so a conversion in flight keeps its transform alive.
class CORVANE_EXPORT ColorManagementSystem
{
public:
    // Which side of a conversion is the file's (or host buffer's). Held in an
    // int, so that any number a caller passes is a value the direction check
    // can refuse (without a fixed type, a number past the enumerators is not
    // one).
    enum DIRECTION : int {
        FileToWorkspace = 0,
        WorkspaceToFile = 1,
        BufferToWorkspace = 2,
        WorkspaceToBuffer = 3,
    };
    // Pixel layout of the raw-pointer display conversion; an int for the same
    // reason.
    enum FORMAT : int {
        RGB_FLOAT = 0,
    };

    ColorManagementSystem();
    ColorManagementSystem(const ColorManagementSystem& other);
    ColorManagementSystem& operator=(const ColorManagementSystem& other);
    ~ColorManagementSystem();

    // Working profile. Reopening it does not remake transforms made before.
    ColorProfile& getWorkingProfile();
    bool setWorkingColorProfile(const char* data, int size);

    // The "ICCProfile" attribute of a spec (name in any case): a pointer into the
    // attribute's data and its size; false without the attribute or bytes.
    static bool getImageColorProfile(const OIIO::ImageSpec& spec, const char*& data, int& size);
    // Replaces any "ICCProfile" attribute by an unsigned 8-bit array of the bytes.
    static bool setImageColorProfile(OIIO::ImageSpec& spec, const char* data, int size);

    // 16-bit RGB transforms between built-in sRGB and the process-wide working
    // profile, made on first use and kept; null when they cannot be made.
    cmsHTRANSFORM sRGB2WorkingRGB16Transform();
    cmsHTRANSFORM workingRGB2sRGB16Transform();

    // Display profiles: every display conversion uses the first entry.
    // The window form replaces the list by the profile of the window's monitor
    // (sRGB when the desktop publishes none or it cannot be opened).
    bool setDeviceColorProfile(QWindow* window);
    // Appends a profile opened from the bytes (built-in sRGB without bytes).
    bool setDeviceColorProfile(const char* data, int size);
    int deviceProfileCount() const;
    // Description of the first display profile; empty without one.
    QString deviceProfileDescription() const;

    // In place to the first display profile, 32-bit BGRA QImage; from the working
    // space when fromWorking, else from sRGB. Nothing without a display profile.
    void convertToDeviceProfile(QImage& image, bool fromWorking);
    // Working space to the first display profile, in place: 8-bit RGBA matrix;
    // raw pointer of `count` pixels in `format`; float RGB triples in runs of 32768.
    void convertWorking2DeviceProfile(cv::Mat& rgba8);
    void convertWorking2DeviceProfile(void* data, FORMAT format, int count);
    bool convertWorking2DeviceProfile(float* data, int count);

    // sRGB <-> working (sRGB to working when toWorking is non-zero); the
    // destination must already have the source's size.
    bool convertRGB(const cv::Mat& source, cv::Mat& destination, uint inFormat, uint outFormat, int toWorking);

    // File profile from the image spec's "ICCProfile" (sRGB without it); direction 0
    // file to working, 1 working to file. The destination has the source's size
    // and the out format's layout. With alphaPass the alpha is filled as well.
    bool convert(const cv::Mat& source, cv::Mat& destination, const OIIO::ImageSpec& spec, uint inFormat,
                 uint outFormat, DIRECTION direction, bool alphaPass);
    // The same with the file profile given as bytes; direction 2 is to working,
    // every other value from working.
    bool convert(const cv::Mat& source, cv::Mat& destination, uint inFormat, uint outFormat, const char* iccData,
                 int iccSize, DIRECTION direction, bool alphaPass);

    // Host buffers of the filter host and the host document (absolute
    // colorimetric). Samples are 16-bit in the host's range 0..32767 (depth 2) or
    // 8-bit (depth 1); three channels. A given alpha buffer is not handled: the
    // call then converts nothing and returns false.
    // Interleaved host buffer to a 16-bit RGB working image.
    bool convert(void* buffer, void* alphaBuffer, int width, int height, int channels, int rowBytes, int depth,
                 void* iccData, int iccSize, cv::Mat& destination);
    // 16-bit RGB working image to an interleaved host buffer.
    bool convert(const cv::Mat& source, void* buffer, void* alphaBuffer, int width, int height, int channels,
                 int rowBytes, int depth, void* iccData, int iccSize);
    // Working image to three host planes; rowStride counts samples.
    bool convert(const cv::Mat& source, void* plane0, void* plane1, void* plane2, void* alphaPlane, int width,
                 int height, int channels, int rowStride, int depth, void* iccData, int iccSize);
    // Three host planes to a 16-bit RGB working image.
    bool convert(void* plane0, void* plane1, void* plane2, void* alphaPlane, int width, int height, int channels,
                 int rowStride, int depth, void* iccData, int iccSize, cv::Mat& destination);

    // Bytes of one pixel of a Little CMS format code.
    static int formatBytes(uint format);

    // Every transform of the library is made here. Little CMS's optimised
    // 16-bit pipelines (a precalculated table) are off by up to a few percent in
    // the shadows and at the edge of the gamut, so transforms with a 16-bit side
    // evaluate the profiles exactly (cmsFLAGS_NOOPTIMIZE); 8-bit ones keep the
    // optimised path, which stays within a level of the exact result, and float
    // ones are never optimised.
    static cmsUInt32Number transformFlags(cmsUInt32Number inFormat, cmsUInt32Number outFormat);
    static cmsHTRANSFORM createTransform(cmsHPROFILE from, cmsUInt32Number inFormat, cmsHPROFILE to,
                                         cmsUInt32Number outFormat, cmsUInt32Number intent = INTENT_PERCEPTUAL);

private:
    using Transform = std::shared_ptr<void>;
    static Transform wrap(cmsHTRANSFORM t);
    cmsHTRANSFORM lazySRGBTransform(cmsHTRANSFORM& slot, bool toWorking);
    // The current transform from working (or sRGB) to the first display profile
    // in `format`; the two BGRA ones are cached per display profile.
    Transform displayTransform(bool fromWorking);
    Transform makeDisplayTransform(cmsHPROFILE from, uint format) const;
    bool convertWithProfile(const cv::Mat& source, cv::Mat& destination, uint inFormat, uint outFormat,
                            const ColorProfile& other, bool toWorking, bool alpha);
    bool hostTransform(const void* iccData, int iccSize, bool toWorking, uint hostFormat, Transform& out);

    std::vector<ColorProfile> m_deviceProfiles;
    ColorProfile m_workingProfile;
    cmsHTRANSFORM m_sRGBToWorking16 = nullptr;
    cmsHTRANSFORM m_workingToSRGB16 = nullptr;
    Transform m_workingToDisplay8;
    Transform m_sRGBToDisplay8;
    // The display profile generation the two display transforms were made for;
    // a counter rather than the handle, which a new profile may reuse.
    std::uint64_t m_displayForTransforms = 0;
    std::uint64_t m_displayGeneration = 1;
    cmsHPROFILE m_sRGBProfile = nullptr;

    mutable std::mutex m_displayMutex;
    std::mutex m_lazyMutex;

    // --- the masking program's pixels ---
public:
    // A 16-bit working image (RGB, or RGBA whose alpha is dropped) as sRGB
    // pixels of 4 bytes (blue, green, red, 255), rows rowBytes apart.
    void convertToQuenby(const cv::Mat& image, uchar* pixels, int rowBytes);
    // Those pixels (and an optional 8-bit mask as alpha) as a 16-bit working
    // image, RGB or RGBA.
    cv::Mat convertFromQuenby(const uchar* pixels, int rowBytes, const uchar* mask, int maskRowBytes, int width,
                              int height);
};
