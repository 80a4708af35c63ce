// QtQuickTest main for the shell's file-backed types, with a private home so
// the logs and presets land in a folder of the run's own.
#include "commonapp/tfilelogger.h"
#include "commonapp/tpresetexplorer.h"
#include "gl/guiapp.h"
#include "shellfiles.h"
#include "shell/shelltestenv.h"
#include <QtQml/QQmlContext>
#include <QtQml/QQmlEngine>
#include <QtQml/qqml.h>
#include <QtQuickTest/quicktest.h>
#include <QtWidgets/QApplication>

class ShellFilesSetup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        shelltest::prepareShellEnvironment();
        qmlRegisterType<TFileLogger>("TFileLogger", 1, 0, "TFileLogger");
        qmlRegisterType<TPresetExplorer>("TPresetExplorer", 1, 0, "TPresetExplorer");
    }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->rootContext()->setContextProperty(QStringLiteral("shellFiles"), &m_files);
    }

private:
    ShellFiles m_files;
};

int main(int argc, char** argv)
{
    QTEST_SET_MAIN_SOURCE_PATH
    if (!vltest::prepareGuiApplication())
        return 1;
    QApplication app(argc, argv);
    ShellFilesSetup setup;
    return quick_test_main_with_setup(argc, argv, "test_qml_shellfiles", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "shellfiles_main.moc"
