#pragma once
#include <QtCore/QString>
#include <functional>

class QQuickWindow;
class TImpServer;

// The processing server as the program runs it: one TImpServer item in a small
// QML window, shared by a whole test program. Corvane's user, application and
// model folders and the settings live in a temporary folder.
namespace serverscene {

// Starts the scene on the first call and waits until the server is ready or
// failed; later calls return the same server. Null when the scene could not
// be made; the server's startError() tells why it did not start.
TImpServer* start(const QString& applicationName);
// The same, with beforeReady run once the server item exists and before its
// processing thread has started.
TImpServer* start(const QString& applicationName, const std::function<void()>& beforeReady);
// The temporary folder of the scene (empty before start).
QString folder();
// Runs fn on the processing thread (its context current) and waits for it.
void onThread(const std::function<void()>& fn);

}
