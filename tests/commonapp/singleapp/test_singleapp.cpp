// The first instance's side of the hand-over: a later start's text is
// acknowledged while the GUI thread is busy, and reaches the GUI thread in
// the order the texts came once it is free.
#include "commonapp/vmsingleapp.h"
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtNetwork/QLocalSocket>
#include <gtest/gtest.h>
#include <future>

namespace {
SingleApplication* g_app = nullptr;

struct Answer {
    bool acknowledged = false;
    qint64 ms = -1;
};

// What a later start does: connect, send the text with its terminating zero
// byte, wait for the one-byte answer.
Answer send(const QString& text, int waitMs)
{
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    socket.connectToServer(g_app->key());
    Answer answer;
    if (!socket.waitForConnected(waitMs))
        return answer;
    socket.write(text.toUtf8() + '\0');
    socket.waitForBytesWritten(waitMs);
    char byte = 0;
    answer.acknowledged = socket.waitForReadyRead(waitMs) && socket.getChar(&byte) && byte == '\x06';
    answer.ms = clock.elapsed();
    return answer;
}
} // namespace

TEST(FirstInstance, AnswersLaterStartsWhileItsGuiThreadIsBusy)
{
    ASSERT_FALSE(g_app->isRunning);
    QStringList received;
    // The connection ends with the test.
    QObject receiver;
    QObject::connect(g_app, &SingleApplication::newInstanceStarted, &receiver,
                     [&](const QString& text) { received << text; });

    // Two later starts, one after the other, while the GUI thread works for
    // four seconds (a workspace or a photograph loading on a slow machine).
    auto later = std::async(std::launch::async, [] {
        return std::make_pair(send("/opt/vl|/photos/a.jpg", 3000), send("/opt/vl|/photos/b.jpg", 3000));
    });
    QThread::msleep(4000);
    const auto answers = later.get();
    EXPECT_TRUE(answers.first.acknowledged) << "first text, answer after " << answers.first.ms << " ms";
    EXPECT_TRUE(answers.second.acknowledged) << "second text, answer after " << answers.second.ms << " ms";
    EXPECT_TRUE(received.isEmpty()) << "texts reach the GUI thread only through its event loop";

    QElapsedTimer clock;
    clock.start();
    while (received.size() < 2 && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(received, QStringList({"/opt/vl|/photos/a.jpg", "/opt/vl|/photos/b.jpg"}));
}

// While the first instance refuses texts (it is closing), a later start is
// answered with the reason in words and nothing reaches the GUI thread; once
// it takes texts again they arrive as before.
TEST(FirstInstance, RefusesLaterStartsWithItsReasonWhileItIsClosing)
{
    QStringList received;
    // The connection ends with the test.
    QObject receiver;
    QObject::connect(g_app, &SingleApplication::newInstanceStarted, &receiver,
                     [&](const QString& text) { received << text; });
    const auto sendFromAnotherThread = [](const QString& text) {
        return std::async(std::launch::async, [text] {
                   QString why;
                   const bool taken = g_app->sendMessage(text, &why);
                   return std::make_pair(taken, why);
               }).get();
    };
    g_app->refuseMessages(QString::fromUtf8("it is closing \u2013 f\u00fcr jetzt"));
    const auto refused = sendFromAnotherThread("/opt/vl|/photos/c.jpg");
    EXPECT_FALSE(refused.first);
    EXPECT_TRUE(refused.second.endsWith(QString::fromUtf8("it is closing \u2013 f\u00fcr jetzt")))
        << refused.second.toStdString();

    g_app->refuseMessages(QString());
    const auto taken = sendFromAnotherThread("/opt/vl|/photos/d.jpg");
    EXPECT_TRUE(taken.first) << taken.second.toStdString();
    QElapsedTimer clock;
    clock.start();
    while (received.isEmpty() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(received, QStringList{"/opt/vl|/photos/d.jpg"}) << "the refused text never arrives";
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The lock file and the socket of a key of this run's own, in a folder of its own.
    QTemporaryDir tmp;
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    SingleApplication app(argc, argv, QStringLiteral("vltest-singleapp-%1").arg(QCoreApplication::applicationPid()));
    g_app = &app;
    return RUN_ALL_TESTS();
}
