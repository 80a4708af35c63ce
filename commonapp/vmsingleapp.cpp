#include "commonapp/vmsingleapp.h"
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QLockFile>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

namespace {
// A message ends with a zero byte (no command-line argument can hold one), so
// the first instance knows when it has the whole text however the socket
// splits it; it answers with one byte once it has passed the text on.
constexpr char kEndOfMessage = '\0';
constexpr char kAcknowledge = '\x06';
// A refusal is followed by its reason, UTF-8, up to a zero byte.
constexpr char kRefuse = '\x15';
constexpr int kConnectMs = 1000;
constexpr int kWriteMs = 1000;
// The first instance answers from its listener thread, whatever its GUI
// thread is doing; a heavily loaded machine may still take seconds to run it.
constexpr int kAcknowledgeMs = 10000;
// A connection that stays incomplete this long is dropped.
constexpr int kReceiveMs = 1000;
}

// The first instance's local server, in the listener thread: it collects each
// later instance's text, queues it for the application object and answers.
class InstanceListener : public QObject
{
public:
    explicit InstanceListener(SingleApplication* app) : m_app(app) {}

    void listen(const QString& key)
    {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &InstanceListener::receiveMessage);
        // The caller holds the lock, so a socket file under the key is a dead instance's.
        QLocalServer::removeServer(key);
        if (!m_server->listen(key))
            qWarning() << "single instance server:" << m_server->errorString();
    }

private:
    void receiveMessage()
    {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            m_pending.insert(socket, QByteArray());
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
                if (m_pending.remove(socket))
                    qWarning() << "single instance: a connection closed before its message was complete";
                socket->deleteLater();
            });
            QTimer::singleShot(kReceiveMs, socket, [this, socket] {
                if (!m_pending.contains(socket))
                    return;
                qWarning() << "single instance: no complete message within" << kReceiveMs << "ms";
                m_pending.remove(socket);
                socket->abort();
            });
            readFrom(socket);
        }
    }

    void readFrom(QLocalSocket* socket)
    {
        auto it = m_pending.find(socket);
        if (it == m_pending.end())
            return;
        it->append(socket->readAll());
        const int end = it->indexOf(kEndOfMessage);
        if (end < 0)
            return;
        // The message is file names: their bytes, as the file system has them.
        const QString text = QFile::decodeName(it->left(end));
        m_pending.erase(it);
        const QString refusal = m_app->refusal();
        if (!refusal.isEmpty()) {
            qInfo().noquote() << "single instance: message from a new instance refused (" + refusal + "):" << text;
            socket->write(QByteArray(1, kRefuse) + refusal.toUtf8() + kEndOfMessage);
        } else {
            qInfo().noquote() << "single instance: message from a new instance:" << text;
            // Queued: the GUI thread opens the files when it is free; the text
            // is the first instance's from here on.
            QMetaObject::invokeMethod(m_app, [app = m_app, text] { emit app->newInstanceStarted(text); },
                                      Qt::QueuedConnection);
            socket->write(&kAcknowledge, 1);
        }
        socket->flush();
        socket->disconnectFromServer();
    }

    SingleApplication* m_app;
    QLocalServer* m_server = nullptr;
    QHash<QLocalSocket*, QByteArray> m_pending;
};

SingleApplication::SingleApplication(int& argc, char** argv, const QString& key)
    : QApplication(argc, argv), m_key(key)
{
    m_segment.setKey(key);
    // The lock file is the authority on liveness: the system releases it when
    // its process dies, however it dies, while a shared-memory segment or a
    // socket file can outlive a crashed instance.
    m_lock = std::make_unique<QLockFile>(QDir::temp().absoluteFilePath(key + QStringLiteral(".lock")));
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        takeFirstPlace();
        return;
    }
    if (m_lock->error() == QLockFile::LockFailedError) {
        isRunning = true;
        return;
    }
    // The lock file cannot be written at all (a read-only temporary folder):
    // fall back to the segment alone.
    qWarning() << "single instance lock unavailable in" << QDir::tempPath();
    m_lock.reset();
    if (m_segment.attach(QSharedMemory::ReadWrite)) {
        isRunning = true;
        return;
    }
    takeFirstPlace();
}

SingleApplication::~SingleApplication()
{
    if (m_listenerThread) {
        // The listener, its server and sockets end in their own thread as it finishes.
        m_listenerThread->quit();
        m_listenerThread->wait();
    }
    if (m_segment.isAttached())
        m_segment.detach();
}

void SingleApplication::takeFirstPlace()
{
    isRunning = false;
    // A segment left by a crashed instance: attaching and detaching as its
    // last user removes it.
    if (m_lock && m_segment.attach(QSharedMemory::ReadWrite))
        m_segment.detach();
    if (!m_segment.create(1, QSharedMemory::ReadWrite)) {
        qWarning() << "Unable to create single instance." << m_segment.errorString();
        // The segment's system key comes from a file's inode in the temporary
        // folder and can match another program's. The lock file alone says
        // this instance is the first: it still serves later starts.
        if (!m_lock)
            return;
    }
    m_listenerThread = new QThread(this);
    m_listenerThread->setObjectName(QStringLiteral("instance listener"));
    auto* listener = new InstanceListener(this);
    listener->moveToThread(m_listenerThread);
    connect(m_listenerThread, &QThread::finished, listener, &QObject::deleteLater);
    m_listenerThread->start();
    // Listening before the constructor returns: a later start right after this
    // one finds the server.
    QMetaObject::invokeMethod(listener, [listener, key = m_key] { listener->listen(key); },
                              Qt::BlockingQueuedConnection);
}

void SingleApplication::refuseMessages(const QString& reason)
{
    QMutexLocker lock(&m_refusalMutex);
    m_refusal = reason;
}

QString SingleApplication::refusal() const
{
    QMutexLocker lock(&m_refusalMutex);
    return m_refusal;
}

bool SingleApplication::sendMessage(const QString& message, QString* why)
{
    const auto fail = [why](const QString& reason) {
        qWarning().noquote() << reason;
        if (why)
            *why = reason;
        return false;
    };
    // No parent: the socket lives in the calling thread, whichever it is.
    QLocalSocket socket;
    socket.connectToServer(m_key, QIODevice::ReadWrite);
    if (!socket.waitForConnected(kConnectMs))
        return fail(QStringLiteral("the running program cannot be reached: ") + socket.errorString());
    QByteArray bytes = QFile::encodeName(message);
    bytes.append(kEndOfMessage);
    socket.write(bytes);
    QElapsedTimer clock;
    clock.start();
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(kWriteMs) || clock.elapsed() > kWriteMs * 10)
            return fail(QStringLiteral("the running program did not take the message: ") + socket.errorString());
    }
    clock.restart();
    QByteArray answer;
    const auto complete = [&answer] {
        return !answer.isEmpty() && (answer[0] != kRefuse || answer.contains(kEndOfMessage));
    };
    while (!complete()) {
        const qint64 left = kAcknowledgeMs - clock.elapsed();
        if (socket.bytesAvailable() == 0 && (left <= 0 || !socket.waitForReadyRead(int(left)))) {
            if (answer.startsWith(kRefuse))
                break;
            return fail(QStringLiteral("the running program did not answer within %1 s: ").arg(kAcknowledgeMs / 1000)
                        + socket.errorString());
        }
        answer += socket.readAll();
    }
    socket.disconnectFromServer();
    if (answer.startsWith(kAcknowledge))
        return true;
    if (answer.startsWith(kRefuse)) {
        const int end = answer.indexOf(kEndOfMessage);
        return fail(QStringLiteral("the running program did not take the message: ")
                    + QString::fromUtf8(answer.mid(1, end < 0 ? -1 : end - 1)));
    }
    return fail(QStringLiteral("the running program gave an answer this program does not know"));
}
