// libFuzzer harness: what another process sends the first instance over the
// single-instance socket. The harness is the first instance; each input is
// one later start's bytes, written in two parts (byte 0 says where the first
// ends; the second is left out when the first holds the zero byte) over a
// connection of its own. With a zero byte among them the first
// instance must acknowledge and hand the text before it, decoded, to the GUI
// thread; without one the sender hangs up and nothing is handed on.
#include "commonapp/vmsingleapp.h"
#include "fuzzfiles.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QLocalSocket>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

SingleApplication* g_app = nullptr;
QStringList g_received;
// What the first instance reported about this input's connection (from its
// listener thread), shown with a failure.
std::mutex g_reportsMutex;
QStringList g_reports;

[[noreturn]] void fail(const char* what)
{
    std::lock_guard<std::mutex> lock(g_reportsMutex);
    std::fprintf(stderr, "fuzz_singleapp: %s; the first instance reported: %s\n", what,
                 qPrintable(g_reports.join(QStringLiteral("; "))));
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        std::lock_guard<std::mutex> lock(g_reportsMutex);
        g_reports << text;
    });
    // The lock file and the socket in a folder of the harness's own.
    static QTemporaryDir* dir = new QTemporaryDir(QDir::tempPath() + "/vl-fuzz-XXXXXX");
    if (!dir->isValid())
        std::abort();
    qputenv("TMPDIR", QFile::encodeName(dir->path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    g_app = new SingleApplication(*argc, *argv, QStringLiteral("vl-fuzz-singleapp-%1").arg(getpid()));
    if (g_app->isRunning)
        std::abort();
    QObject::connect(g_app, &SingleApplication::newInstanceStarted, [](const QString& text) { g_received << text; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const int split = bytes.isEmpty() ? 0 : data[0] % (bytes.size() + 1);
    const int end = bytes.indexOf('\0');
    g_received.clear();
    {
        std::lock_guard<std::mutex> lock(g_reportsMutex);
        g_reports.clear();
    }

    QLocalSocket socket;
    socket.connectToServer(g_app->key());
    if (!socket.waitForConnected(5000))
        fail("no connection"); // the first instance must take every start
    // The first instance answers and hangs up once it has the zero byte: a
    // second write after it would find the connection closed.
    const bool secondWrite = end < 0 || end >= split;
    for (const QByteArray& part : {bytes.left(split), secondWrite ? bytes.mid(split) : QByteArray()}) {
        socket.write(part);
        while (socket.bytesToWrite() > 0)
            if (!socket.waitForBytesWritten(5000))
                break;
    }
    if (end < 0) {
        socket.disconnectFromServer();
        return 0;
    }
    char answer = 0;
    if (!socket.waitForReadyRead(5000) || !socket.getChar(&answer) || answer != '\x06')
        fail("a complete text was not acknowledged");
    socket.disconnectFromServer();
    // The text reaches the GUI thread, whole and alone.
    QElapsedTimer clock;
    clock.start();
    while (g_received.isEmpty() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (g_received != QStringList{QString::fromUtf8(bytes.constData(), end)})
        fail("the GUI thread did not get the text, whole and alone");
    return 0;
}
