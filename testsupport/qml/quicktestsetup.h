#pragma once
#include "qml/framewait.h"
#include "qml/picturecheck.h"
#include "qml/qmlshell.h"
#include <QObject>
#include <QTemporaryDir>
#include <memory>

class QQmlEngine;

namespace vltest {
// The set-up object of QML test programs: once the application exists, the
// core library starts as the program starts it (resources, value types, the
// working colour space), with its folders in a temporary directory; every
// engine then gets what the program's shell gives the interface (QmlShell)
// and, as testFrames, the frame wait the tests use (FrameWait), as
// testPictures the checks of their screenshots (PictureCheck).
class QuickTestSetup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable();
    void qmlEngineAvailable(QQmlEngine* engine);
    void cleanupTestCase();

private:
    QTemporaryDir m_dirs;
    std::unique_ptr<QmlShell> m_shell;
    FrameWait m_frames;
    PictureCheck m_pictures;
};
}
