#pragma once
#include <QtCore/QString>
#include <functional>

class QQmlEngine;
class QQuickWindow;
class TImpServer;

namespace vltest {

// The processing server as the program runs it: one TImpServer item in a small
// QML window, shared by a whole test program (the server is one per process).
// Corvane's user, application and model folders and the settings live in a
// temporary folder; the C locale is set.
class ServerScene
{
public:
    // Starts the scene on the first call and waits until the server is ready or
    // failed; later calls return the same server. Null when the scene could not
    // be made (the reason is printed); the server's startError() tells why it
    // did not start. beforeReady runs once the server item exists and before
    // its processing thread has started.
    static TImpServer* start(const QString& applicationName, const std::function<void()>& beforeReady = nullptr);
    // After the application has quit and Corvane has shut down: deletes the
    // window and its engine.
    static void stop();

    // The engine and window of the scene (null before start and after stop).
    static QQmlEngine* engine();
    static QQuickWindow* window();
    // The temporary folder of the scene (empty before start).
    static QString folder();
    // Runs fn on the processing thread (its context current) and waits for it.
    static void onThread(const std::function<void()>& fn);
};

}
