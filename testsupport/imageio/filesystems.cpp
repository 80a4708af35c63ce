/*
 * Gives save tests file systems of their own and a text description of a file's metadata. A test
 * first starts itself again under unshare; the second run, known by an environment variable,
 * mounts and fills file systems, while the first only judges its exit.
 */
#include "imageio/filesystems.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

namespace iotest {

namespace {
const char kOwnMountsVariable[] = "VL_TEST_OWN_MOUNTS";
}

MountNamespace runInOwnMountNamespace(QByteArray& output)
{
    // Set only for the second run, and what stops it from starting a third.
    if (qEnvironmentVariableIsSet(kOwnMountsVariable))
        return MountNamespace::Own;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kOwnMountsVariable, "1");
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    // The link is resolved here because /proc/self/exe, opened by unshare, would name unshare
    // itself. The filter limits the new process to the current test.
    run.start("unshare", {"--mount", "--propagation", "private", QFileInfo("/proc/self/exe").symLinkTarget(),
                          QString("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
    const bool ended = run.waitForFinished(600000);
    output = run.readAll();
    // With the channels merged, unshare's own complaint is found at the start of the output.
    if (output.startsWith("unshare:"))
        return MountNamespace::Unavailable;
    EXPECT_TRUE(ended && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0) << output.toStdString();
    return MountNamespace::Reported;
}

TestMount::TestMount(const QString& folder, const char* options) : path(QFile::encodeName(folder))
{
    mounted = QDir().mkpath(folder) && ::mount("tmpfs", path.constData(), "tmpfs", 0, options) == 0;
}

TestMount::~TestMount()
{
    // MNT_DETACH takes the mount out of the tree even while files on it are still open.
    if (mounted)
        ::umount2(path.constData(), MNT_DETACH);
}

bool fillFileSystem(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(65536, 'x');
    // The flush pushes each block out of QFile's buffer, so a full disk shows here and ends the
    // loop.
    while (f.write(block) == block.size() && f.flush()) {
    }
    f.close();
    struct statvfs fs;
    return ::statvfs(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &fs) == 0 && fs.f_bfree == 0;
}

namespace {
QString toolOutput(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // Also reached when the program could not be started.
    if (!p.waitForFinished(30000))
        return program + " did not end\n";
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return out;
    return out + QString::fromUtf8(p.readAllStandardError()) + QString("(%1 ended with %2)\n").arg(program).arg(p.exitCode());
}
} // namespace

QString describeFile(const QString& path)
{
    return toolOutput("stat", {"-c", "mode %a, owner %u, group %g, links %h", path})
        + toolOutput("getfattr", {"-d", "-m", "-", "--absolute-names", path})
        + toolOutput("getfacl", {"--absolute-names", path});
}

} // namespace iotest
