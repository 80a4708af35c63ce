/*
 * Reads files through the library's image loader and provides independent colour results to hold
 * them against. Before the first test a global environment installs the ProPhoto profile as the
 * working space, which working() hands to the Little CMS conversion. The two picture functions
 * bundle the loaded image with the reason for a refusal.
 */
#include "imageio/imageiotestsupport.h"
#include "corvane/corvaneresources.h"
#include "corvane/imageio/workspace.h"
#include "corvane/imageio/imageiomanager.h"
#include "core/messagelog.h"
#include <QFile>
#include <gtest/gtest.h>

namespace iotest {

namespace {
class WorkingSpaceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { useProPhotoWorkingSpace(); }
};

// Registered during static initialisation, before the tests start; googletest takes ownership of
// the object and deletes it.
[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new WorkingSpaceEnvironment);
}

QByteArray iccResource(const QString& name)
{
    // The resources must be registered before the path below can be found; a name that does not
    // exist gives an empty array.
    CorvaneResources::registerAll();
    QFile f(":/corvane/imageio/iccs/" + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void useProPhotoWorkingSpace()
{
    Workspace::m_workingICCData = iccResource("ProPhoto.icc");
    Workspace::m_colorManagementSystem.getWorkingProfile().open(Workspace::m_workingICCData.constData(),
                                                                Workspace::m_workingICCData.size());
}

cmsHPROFILE working()
{
    return Workspace::m_colorManagementSystem.getWorkingProfile().profile();
}

double maxDiff(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask)
{
    return cv::norm(a, b, cv::NORM_INF, mask);
}

StoredRead colourPicture(const QString& path, bool toWorking, bool* converted)
{
    StoredRead r;
    TImageSpec spec;
    QString name;
    bool toWorkingSpace = false;
    r.image = ImageIOManager::loadFile(path, spec, name, toWorkingSpace, toWorking ? TSMat::prophotoRGB : TSMat::sRGB,
                                       false, toWorking, false);
    // Fetched straight after the load they belong to.
    r.failure = lastImageReadFailure();
    r.unsupported = lastImageReadUnsupported();
    if (converted)
        *converted = toWorkingSpace;
    return r;
}

cv::Mat littleCmsPicture(cmsHPROFILE from, cmsUInt32Number inFormat, const void* in, cv::Size size, bool toWorking)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cv::Mat out(size, toWorking ? CV_16UC3 : CV_8UC3);
    cmsHTRANSFORM t = cmsCreateTransform(from, inFormat, toWorking ? working() : srgb,
                                         toWorking ? TYPE_RGB_16 : TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    // A finished transform no longer needs its profiles. `from` remains the caller's to close.
    cmsCloseProfile(srgb);
    if (!t)
        return cv::Mat();
    // One call covers the image, as a newly allocated matrix has no gaps between rows; `in` must
    // hold size.area() pixels.
    cmsDoTransform(t, in, out.data, cmsUInt32Number(size.area()));
    cmsDeleteTransform(t);
    return out;
}

StoredRead storedPicture(const QString& path, bool sixteen)
{
    StoredRead r;
    TImageSpec spec;
    QString name;
    bool converted = false;
    r.image = ImageIOManager::loadFile(path, spec, name, converted, TSMat::None, true, sixteen, false);
    r.failure = lastImageReadFailure();
    r.unsupported = lastImageReadUnsupported();
    return r;
}

void expectRefusedNaming(const QString& path, const char* what)
{
    // Created before the read, so that it is there when the loader writes its message.
    vltest::MessageLog log;
    const StoredRead got = storedPicture(path, true);
    EXPECT_TRUE(got.image.empty());
    EXPECT_EQ(int(got.failure), int(ImageReadFailure::Unsupported));
    EXPECT_TRUE(got.unsupported.contains(QLatin1String(what))) << got.unsupported.toStdString();
    EXPECT_TRUE(log.contains("not supported")) << log.messages().join('\n').toStdString();
}
}
