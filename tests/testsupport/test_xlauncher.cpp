// The GL and QML programs' launcher: a program still running when its report
// time comes has the stacks of its threads written, its main thread first, and
// goes on; one that ends before then ends the launcher at once, with no report.
#include "core/testpaths.h"
#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

struct Launched {
    int status = -1;
    qint64 ms = 0;
    QString output;
};

Launched launch(const QStringList& program, const QString& reportAfter)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VL_HANG_REPORT_AFTER", reportAfter);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    p.start("bash", QStringList{vltest::sourceDir() + "/testsupport/own_xserver.sh"} + program);
    Launched result;
    if (p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit)
        result.status = p.exitCode();
    else
        p.kill();
    result.ms = clock.elapsed();
    result.output = QString::fromUtf8(p.readAll());
    return result;
}

}

TEST(XLauncher, AProgramStillRunningAtItsReportTimeHasItsThreadsWritten)
{
    const Launched stuck = launch({"sleep", "8"}, "1");
    EXPECT_EQ(stuck.status, 0) << stuck.output.toStdString();
    EXPECT_TRUE(stuck.output.contains("own_xserver.sh: sleep still running after 1 s")) << stuck.output.toStdString();
    EXPECT_TRUE(stuck.output.contains("[Switching to thread 1")) << stuck.output.toStdString();
    EXPECT_TRUE(stuck.output.contains("nanosleep")) << stuck.output.toStdString();
    EXPECT_TRUE(stuck.output.contains("own_xserver.sh: end of the threads of sleep")) << stuck.output.toStdString();

    // The report's wait does not hold the launcher, nor its output, open.
    const Launched quick = launch({"bash", "-c", "exit 3"}, "60");
    EXPECT_EQ(quick.status, 3) << quick.output.toStdString();
    EXPECT_LT(quick.ms, 30000);
    EXPECT_FALSE(quick.output.contains("still running")) << quick.output.toStdString();
}
