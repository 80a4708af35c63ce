/*
 * Prepares a QML test run: the core library starts first, then the shell is made, each new engine
 * receives the shell's names and the two test helpers, and processing is ended after the tests.
 */
#include "qml/quicktestsetup.h"
#include "corvane/corvane.h"
#include "gl/guiapp.h"
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>

void vltest::QuickTestSetup::applicationAvailable()
{
    Corvane::init(m_dirs.path() + "/user", m_dirs.path() + "/app", m_dirs.path() + "/tgrc/");
    m_shell = std::make_unique<QmlShell>(m_dirs.path() + "/settings");
}

void vltest::QuickTestSetup::qmlEngineAvailable(QQmlEngine* engine)
{
    if (m_shell)
        m_shell->attach(engine);
    // The engines get bare pointers to these members, so this object must outlive them.
    engine->rootContext()->setContextProperty(QStringLiteral("testFrames"), &m_frames);
    engine->rootContext()->setContextProperty(QStringLiteral("testPictures"), &m_pictures);
}

void vltest::QuickTestSetup::cleanupTestCase()
{
    vltest::endProcessing();
}
