#pragma once
#include <QtCore/QByteArray>
#include <QtCore/QProcess>
#include <QtCore/QString>

// An X server of the given screen size ("1280x720") for this program alone,
// started before the application connects and stopped at exit.
class SmallXServer
{
public:
    bool start(const QString& size)
    {
        m_xvfb.setProcessChannelMode(QProcess::SeparateChannels);
        m_xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp"});
        if (!m_xvfb.waitForStarted(10000))
            return false;
        QByteArray number;
        while (!number.contains('\n')) {
            if (!m_xvfb.waitForReadyRead(20000))
                return false;
            number += m_xvfb.readAllStandardOutput();
        }
        qputenv("DISPLAY", ":" + number.trimmed());
        return true;
    }
    ~SmallXServer()
    {
        m_xvfb.terminate();
        m_xvfb.waitForFinished(5000);
    }

private:
    QProcess m_xvfb;
};
