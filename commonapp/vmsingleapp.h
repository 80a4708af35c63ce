#pragma once
#include <QtCore/QByteArray>
#include <QtCore/QMutex>
#include <QtCore/QSharedMemory>
#include <QtWidgets/QApplication>
#include <memory>

class QLockFile;
class QThread;

// The program's application object: it tells the first running instance from
// a later one and lets a later instance hand its command line to the first.
//
// The first instance holds a lock file named by the key (so a crashed first
// instance, whose lock dies with its process, never blocks a start), marks its
// presence with a one-byte shared-memory segment and listens on a local socket,
// both named by the key; the socket is open to this user only. A later
// instance sends its text, terminated by a zero byte, and waits for the first
// instance's one-byte acknowledgement, so it knows whether the text arrived;
// a first instance that cannot take texts (it is closing, or edits for
// another program) answers with a refusal byte and its reason in words.
// Threads: the application object in the GUI thread; the first instance
// listens in a thread of its own (InstanceListener), which acknowledges a text
// as soon as it has queued it for the GUI thread, so that a later start is
// answered while the first instance's GUI thread is busy (loading a workspace
// or a photograph on a machine without a GPU takes seconds).
class SingleApplication : public QApplication
{
    Q_OBJECT
public:
    SingleApplication(int& argc, char** argv, const QString& key);
    ~SingleApplication() override;

    // Another live instance held the key when this one was made.
    bool isRunning = false;

    // Sends one message to the first instance; true once it acknowledged it.
    // Otherwise why, when given, says in words why the message was not taken.
    bool sendMessage(const QString& message, QString* why = nullptr);

    // From now on later starts are answered with this reason instead of
    // taking their texts (any thread); an empty reason takes them again.
    void refuseMessages(const QString& reason);
    QString refusal() const;

    const QString& key() const { return m_key; }

signals:
    // A later instance's text, in the GUI thread, in the order they arrived.
    void newInstanceStarted(QString message);

private:
    void takeFirstPlace();

    QString m_key;
    std::unique_ptr<QLockFile> m_lock;
    QSharedMemory m_segment;
    mutable QMutex m_refusalMutex;
    QString m_refusal;
    // Owned as a child; the listener lives in it and ends with it.
    QThread* m_listenerThread = nullptr;
};
