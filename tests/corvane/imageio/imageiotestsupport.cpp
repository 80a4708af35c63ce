/*
 * Gives the tests ICC resource bytes, a ProPhoto working profile and a capture of Qt's log
 * messages. The environment object is registered during static initialisation, and gtest runs its
 * SetUp before the first test. Captured messages go to one list shared by the whole process. The
 * handler may be called from several threads, so it and the readers take the same mutex.
 */
#include "imageiotestsupport.h"
#include "corvaneresources.h"
#include "imageio/workspace.h"
#include <QFile>
#include <gtest/gtest.h>

namespace iotest {

namespace {
std::mutex g_logMutex;
QStringList g_log;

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

LogCapture::LogCapture()
{
    // The list is shared, so a capture started while another is alive empties the earlier one's
    // messages too.
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.clear();
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
}

void LogCapture::handler(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log << msg;
}

QStringList LogCapture::messages() const
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_log;
}

bool LogCapture::contains(const QString& text) const
{
    for (const QString& m : messages())
        if (m.contains(text))
            return true;
    return false;
}
}
