// Multi-level texture files: every halving of a picture in one file, so that a
// reader decodes only the level it shows; optionally with disguised colours.
#include "imageio/imageiomanager.h"

#include "imageio/colormanagementsystem.h"
#include "imageio/decodedpixels.h"
#include "imageio/imageoutput_p.h"
#include "imageio/tatomicfile.h"
#include "imageio/tiffpixels.h"
#include "imageio/treadablefile.h"
#include "imageio/workspace.h"

#include <QtCore/QDebug>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <iostream>

// Turns a picture file into a texture file that holds the picture and its successive halvings. The
// pixels are read at 8 or 16 bits, brought to 8-bit RGB by the colour management, disguised on
// request, and then written level by level, each level made from the one before. The matrix and
// the power below are shared with the pass that restores the colours after loading, which uses
// their inverses. Changing either one makes disguised files already written come back in wrong
// colours.
const float ImageIOManager::kDisguiseMatrix[9] = {
    0.10f, 0.85f, 0.05f,
    0.05f, 0.10f, 0.85f,
    0.85f, 0.05f, 0.10f,
};
// The power is applied after the mix, on values scaled to 0..1. Pure red (255, 0, 0) mixes to
// 0.10, 0.05, 0.85, becomes about 0.158, 0.091, 0.878, and is stored as 40, 23, 224.
const float ImageIOManager::kDisguisePower = 0.8f;

void ImageIOManager::disguiseColours(cv::Mat& rgb8)
{
    // Rows sum to 1 and entries are positive, so the mix stays inside 0..255
    // and the inverse only has to undo rounding.
    const cv::Matx33f m(kDisguiseMatrix);
    cv::Mat f;
    rgb8.convertTo(f, CV_32F, 1.0 / 255.0);
    cv::transform(f, f, m);
    // A fractional power needs a base that is not negative, hence the clamp at 0 first.
    cv::pow(cv::max(f, 0.0), kDisguisePower, f);
    f.convertTo(rgb8, CV_8U, 255.0);
}

// The destination is not opened until the source has been read, checked and converted, so a
// failure in those steps returns false before any writing starts.
bool ImageIOManager::generateMipImageTIFFFile(const QString& inPath, const QString& outPath, bool disguise)
{
    const TReadableFile input(inPath);
    ImageReadFailure why;
    auto in = openInput(input, nullptr, why);
    if (!in)
        return false;
    OIIO::ImageSpec inSpec = in->spec();
    std::optional<TiffPixels> tiff;
    std::unique_ptr<DecodedPixels> decoded;
    QString layoutError, unsupported;
    // The TIFF preparation runs for TIFF input only; the decoded one runs for each format unless
    // the TIFF step has already failed. Both are handed inSpec, so the channel and size checks
    // must come after them.
    if ((std::strcmp(in->format_name(), "tiff") == 0 && prepareTiff(input, inSpec, tiff, layoutError) != ImageReadFailure::None)
        || prepareDecoded(input, in->format_name(), inSpec, decoded, layoutError, unsupported) != ImageReadFailure::None) {
        qWarning() << "ERROR!!! cannot read" << inPath << layoutError;
        return false;
    }
    int channels = inSpec.nchannels;
    if (channels != 1 && channels != 3 && channels != 4) {
        std::cerr << "Could not do import image because of " << "wrong channels" << std::endl;
        return false;
    }
    // The product is taken in 64 bits: 50000 x 50000 is 2.5e9, more than an int holds.
    if (inSpec.width <= 0 || inSpec.height <= 0 || qint64(inSpec.width) * inSpec.height > kMaxPixels) {
        qWarning() << "ERROR!!! image size out of range:" << inPath << inSpec.width << "x" << inSpec.height;
        return false;
    }
    // Inks and CIE Lab become sRGB colours of 16 bits first.
    const bool samples = holdsSamples(inSpec);
    const bool is16 = samples || inSpec.format.size() > 1;
    const OIIO::TypeDesc readType = is16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
    cv::Mat source(inSpec.height, inSpec.width, CV_MAKETYPE(is16 ? CV_16U : CV_8U, channels));
    QString readError;
    if (!readWhole(*in, input, tiff ? &*tiff : nullptr, source, readType, readError, decoded.get())
        || !samplesToColours(source, inSpec, QStringLiteral("sRGB"), true)) {
        qWarning() << "ERROR!!! cannot read" << inPath << readError;
        return false;
    }
    in->close();
    if (samples) {
        // The profile described the samples before they became sRGB; left in place, it would be
        // picked up below and applied to colours it does not fit.
        inSpec.erase_attribute("ICCProfile", OIIO::TypeUnknown, false);
        channels = 3;
    }

    const char* icc = nullptr;
    int iccSize = 0;
    const bool hasProfile = ColorManagementSystem::getImageColorProfile(inSpec, icc, iccSize);
    uint inFormat = 0;
    bool alpha = false;
    // Grey with a profile stays one channel, because a grey profile describes single samples. Grey
    // without one is spread to three equal channels and takes the RGB path.
    if (channels == 1 && hasProfile) {
        inFormat = is16 ? TYPE_GRAY_16 : TYPE_GRAY_8;
    } else if (channels == 1) {
        cv::cvtColor(source, source, cv::COLOR_GRAY2RGB);
        inFormat = is16 ? TYPE_RGB_16 : TYPE_RGB_8;
    } else if (channels == 3) {
        inFormat = is16 ? TYPE_RGB_16 : TYPE_RGB_8;
    } else {
        inFormat = is16 ? TYPE_RGBA_16 : TYPE_RGBA_8;
        alpha = true;
    }
    // The target has three channels whatever the source had, so alpha does not reach the texture.
    cv::Mat picture(source.rows, source.cols, CV_8UC3);
    try {
        if (!Workspace::m_colorManagementSystem.convert(source, picture, inSpec, inFormat, TYPE_RGB_8,
                                                        ColorManagementSystem::FileToWorkspace, alpha)) {
            std::cerr << "Could not do import image because of " << "a failed colour conversion" << std::endl;
            return false;
        }
    } catch (const std::exception& e) {
        std::cerr << "Could not do import image because of " << e.what() << std::endl;
        return false;
    }
    source.release();

    if (disguise)
        disguiseColours(picture);

    // This writer only answers whether the format can hold several levels; the levels are written
    // through the one that writeImageFile passes to the callback.
    auto out = OIIO::ImageOutput::create(outPath.toStdString());
    if (!out)
        return false;
    const bool mipmap = out->supports("mipmap");
    if (!mipmap && !out->supports("multiimage")) {
        qWarning() << "ERROR!!! generateMipImageTIFFFile: no multi-level support for" << outPath;
        return false;
    }
    out.reset();
    TAtomicFile file(outPath);
    // The callback shrinks the captured picture as it goes, so it can serve one run only: a second
    // would start from the smallest level.
    return writeImageFile(file, QFileInfo(outPath).suffix().toLower().toStdString(),
                          [&](OIIO::ImageOutput& output, const std::string& name) {
        bool ok = true;
        for (int level = 0; ok && picture.cols >= 1 && picture.rows >= 1; ++level) {
            OIIO::ImageSpec spec(picture.cols, picture.rows, 3, OIIO::TypeDesc::UINT8);
            spec.attribute("compression", "jpeg");
            // A format without mip levels gets each smaller level as a subimage, and the reader
            // must then be told so through levelsAsSubimages.
            const OIIO::ImageOutput::OpenMode mode = level == 0 ? OIIO::ImageOutput::Create
                : mipmap ? OIIO::ImageOutput::AppendMIPLevel
                         : OIIO::ImageOutput::AppendSubimage;
            ok = output.open(name, spec, mode)
                && output.write_image(OIIO::TypeDesc::UINT8, picture.data, OIIO::AutoStride,
                                      OIIO::stride_t(picture.step[0]));
            if (!ok)
                qWarning() << "ERROR!!! writing texture level" << level << ":"
                           << QString::fromStdString(output.geterror());
            // Halves are rounded down and the loop ends before a side would reach 0: 5 x 3 is
            // followed by 2 x 1, and the next half, 1 x 0, is not written.
            const cv::Size half(picture.cols / 2, picture.rows / 2);
            if (half.width < 1 || half.height < 1)
                break;
            cv::Mat next;
            cv::pyrDown(picture, next, half);
            picture = next;
        }
        // The close comes first in the expression so that it also runs after a failed level.
        return output.close() && ok;
    }, {}, true);
}
