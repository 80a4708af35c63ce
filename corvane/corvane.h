#pragma once
#include "corvane_global.h"
#include <QtCore/QSize>
#include <QtCore/QString>

// The core library's start and stop, its process-wide folders and the screen
// size, set by the program at start and read by the parts that find their
// files there. The folders are kept by the image types' TFolders, which the
// lower layers read; the members below are those same strings.
// Threads: the folders and screen size are set on the GUI thread at start and only read afterwards.
class CORVANE_EXPORT Corvane
{
public:
    // Once, after the QML engine exists and before the main QML file loads:
    // resources, value types, QML types, folders and the working colour space.
    static void init(const QString& userDataFolder, const QString& appDataFolder, const QString& tgrcFolder);
    // Once, after the event loop: the server's shut-down (TImpServer::shutDown),
    // which waits for the processing thread (it ends itself on aboutToQuit) and
    // deletes it.
    static void shutDown();
    // The QML modules the interface imports from outside the plug-ins: "TBase",
    // "TStyle" and "TEImageIO" 1.0 (types, scripts, fonts and icons).
    static void registerQmlTypes();
    // The effect framework's value types and built-in tree-node classes; part
    // of init, callable alone (repeated calls do nothing more).
    static void registerEffectTypes();

    static const QString& userDataFolder() { return m_userDataFolder; }
    static const QString& appDataFolder() { return m_appDataFolder; }
    // The model cache folder "tgrc": network weights, models and resource descriptions.
    static const QString& tgrcFolder() { return m_tgrcFolder; }
    // Replaces the model cache folder when the user moves it.
    static void setTgrcFolder(const QString& path);

    static const QSize& screenSize() { return m_screenSize; }
    static void setScreenSize(QSize size) { m_screenSize = size; }

    static QString& m_userDataFolder;
    static QString& m_appDataFolder;
    static QString& m_tgrcFolder;
    // Invalid (-1 x -1) until the program writes it.
    static QSize m_screenSize;
};
