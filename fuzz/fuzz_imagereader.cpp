// libFuzzer harness: the bytes of an image file through every entry of the reader.
#include "corvane/corvaneresources.h"
#include "fuzzfiles.h"
#include "fuzzinput.h"
#include "corvane/imageio/imageiomanager.h"
#include "corvane/imageio/workspace.h"
#include <QtCore/QFile>
#include <opencv2/core/utility.hpp>
#include <cstdio>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vlfuzz::quietMessages();
    // One thread each: the fuzzer runs one input at a time, and hangs are
    // measured on the calling thread.
    cv::setNumThreads(1);
    OIIO::attribute("threads", 1);
    CorvaneResources::registerAll();
    QFile pro(":/corvane/imageio/iccs/ProPhoto.icc");
    if (pro.open(QIODevice::ReadOnly)) {
        Workspace::m_workingICCData = pro.readAll();
        Workspace::m_colorManagementSystem.getWorkingProfile().open(Workspace::m_workingICCData.constData(),
                                                                    Workspace::m_workingICCData.size());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = vlfuzz::writeImageInput(QStringLiteral("input"), data, size);
    if (path.isEmpty())
        return 0;
    const uint8_t flags = data[1];
    TImageSpec spec;
    QString name;
    bool converted = false;
    bool raw = false;
    const int output = (flags >> vlfuzz::OutputShift) % 3;
    const cv::Mat image = ImageIOManager::loadFile(path, spec, name, converted, TSMat::ColorSpace(output),
                                                   flags & vlfuzz::Skip, flags & vlfuzz::Read16,
                                                   flags & vlfuzz::DropAlpha, &raw);
    if (!image.empty() && (image.channels() < 3 || image.channels() > 4))
        __builtin_trap(); // the reader promises three or four channels
    ImageIOManager::loadFile(path.toStdString());
    ImageIOManager::getImageSize(path);
    ImageIOManager::getImageColorspace(path);
    return 0;
}
