// libFuzzer harness: the export of a photograph whose source file is the
// input. The export reads the source's Exif, XMP and IPTC through the
// metadata library and carries them into the written file (JPEG, TIFF, PNG),
// a save over the source itself keeping its XMP. The source is first read as
// the program opens it; a file that does not open as an image is exported
// with the image description (`TImageSpec`) of a small photograph (the file changed on disk
// since it was opened), so its metadata is still read.
//   byte 0: source suffix (fuzzinput.h); byte 1: bits 0-1 output format
//   (JPEG, TIFF, PNG, JPEG), bit 2 a save over the source, bit 3 16-bit
//   samples, bits 4-6 output colour space (0 to 4); the rest is the file.
#include "corvane/corvaneresources.h"
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/workspace.h"
#include "fuzzfiles.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <opencv2/core/utility.hpp>
#include <cstdlib>

namespace {
QTemporaryDir* g_out = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vlfuzz::quietMessages();
    // One thread: the fuzzer runs one input at a time, and hangs are measured
    // on the calling thread.
    cv::setNumThreads(1);
    OIIO::attribute("threads", 1);
    CorvaneResources::registerAll();
    Workspace::setWorkingColorProfile(QStringLiteral(":/corvane/imageio/iccs/ProPhoto.icc"));
    g_out = new QTemporaryDir(QDir::tempPath() + "/vl-fuzz-XXXXXX");
    if (!g_out->isValid())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString source = vlfuzz::writeImageInput(QStringLiteral("source"), data, size);
    if (source.isEmpty())
        return 0;
    const uint8_t flags = data[1];
    static const char* const kOutputs[] = {"jpg", "tif", "png", "jpg"};
    const bool overSource = flags & 4;
    const QString output = overSource ? source : g_out->filePath(QStringLiteral("export.") + kOutputs[flags & 3]);

    TImageSpec spec;
    QString name;
    bool converted = false;
    cv::Mat image = ImageIOManager::loadFile(source, spec, name, converted, TSMat::ColorSpace(0), false, true, true);
    // Large inputs are exported from a small picture: the metadata is what is fuzzed.
    if (image.empty() || image.total() > 256 * 256) {
        image = cv::Mat(8, 8, CV_16UC3, cv::Scalar(20000, 30000, 40000));
        if (spec.imageSpec().width < 1)
            spec = TImageSpec(OIIO::ImageSpec(8, 8, 3, OIIO::TypeDesc::UINT16));
    }
    int colorSpace = (flags >> 4) % 5;
    ImageIOManager::exportImage(!overSource, output, source, image, spec, colorSpace, 300, (flags & 8) ? 1 : 0, 90,
                                1, 6, 0, 0, false, false, overSource);
    return 0;
}
