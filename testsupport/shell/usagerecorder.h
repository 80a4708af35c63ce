#pragma once
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtNetwork/QTcpServer>

// A usage-statistics endpoint on 127.0.0.1 that keeps every request it gets
// and answers each with an empty 200.
class UsageRecorder : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QJsonObject json() const;
    };

    UsageRecorder();
    QString url(const QString& path = "/default/Vm-App-Stats-Prod") const;
    const QList<Request>& requests() const { return m_requests; }

private:
    void read(QTcpSocket* socket);

    QMap<QTcpSocket*, QByteArray> m_buffers;
    QList<Request> m_requests;
    // Last, so it goes first: its sockets leave m_buffers as they go.
    QTcpServer m_server;
};
