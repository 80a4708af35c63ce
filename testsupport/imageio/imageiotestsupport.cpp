#include "imageio/imageiotestsupport.h"
#include "corvane/corvaneresources.h"
#include "corvane/imageio/workspace.h"
#include <QFile>
#include <gtest/gtest.h>

namespace iotest {

namespace {
class WorkingSpaceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { useProPhotoWorkingSpace(); }
};

[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new WorkingSpaceEnvironment);
}

QByteArray iccResource(const QString& name)
{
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
}
