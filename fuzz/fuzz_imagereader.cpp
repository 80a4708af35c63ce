// libFuzzer harness: the bytes of an image file through every entry of the reader.
#include "corvaneresources.h"
#include "fuzzinput.h"
#include "imageio/imageiomanager.h"
#include "imageio/workspace.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <opencv2/core/utility.hpp>
#include <cstdio>
#include <memory>

namespace {

QTemporaryDir* g_dir = nullptr;

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(quiet);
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
    g_dir = new QTemporaryDir(QDir::tempPath() + "/vl-fuzz-XXXXXX");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < vlfuzz::kHeader || !g_dir || !g_dir->isValid())
        return 0;
    const char* suffix = vlfuzz::kSuffixes[data[0] % vlfuzz::kSuffixCount];
    const uint8_t flags = data[1];
    const QString path = g_dir->filePath(QStringLiteral("input.") + suffix);
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data + vlfuzz::kHeader), qint64(size - vlfuzz::kHeader));
    }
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
