#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <mutex>

namespace iotest {
// The bytes of one of the library's ICC resources (":/corvane/imageio/iccs/<name>").
QByteArray iccResource(const QString& name);
// Makes the ProPhoto resource the working profile, as the library's start-up does.
void useProPhotoWorkingSpace();

// Collects every Qt log message while alive (and still lets none through).
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList messages() const;
    bool contains(const QString& text) const;

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& msg);
    QtMessageHandler m_previous;
};
}
