#include "effecttestsupport.h"
#include "tuid.h"

QStringList MessageCapture::s_messages;
QMap<uint, int> TestWorker::s_destroyed;

MessageCapture::MessageCapture()
{
    s_messages.clear();
    m_previous = qInstallMessageHandler(&MessageCapture::handler);
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(m_previous);
}

int MessageCapture::count(const QString& part) const
{
    int n = 0;
    for (const QString& m : s_messages)
        n += m.contains(part) ? 1 : 0;
    return n;
}

void MessageCapture::handler(QtMsgType, const QMessageLogContext&, const QString& msg)
{
    s_messages.append(msg);
}

TestParams::TestParams(float gainDefault, QObject* parent) : TEBase(QStringLiteral("TestParams"), 100, parent)
{
    defineParam("gain", gainDefault);
    defineParam("count", 3);
    defineParam("label", QStringLiteral("none"), false);
    defineParam("extent", QSizeF(2.0, 1.0));
    defineParam("centre", QPointF(0.5, 0.5));
    defineParam("points", QVariantList{1, 2});
    defineParam("flag", false, false);
}

uint newUid()
{
    return TUid().uid();
}
