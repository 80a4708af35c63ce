// Each QML file of the two modules as the program meets it: imported after the
// modules it needs, created inside a shown window with the shell's context
// (QmlShell), rendered, and left alone for a moment. Nothing may warn.
#include "corvane/corvane.h"
#include "core/messagelog.h"
#include "qml/qmlshell.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The types a module's qmldir maps to QML files, in file order.
QStringList typesOf(const QString& module)
{
    QFile qmldir(QCoreApplication::applicationDirPath() + "/" + module + "/qmldir");
    QStringList types;
    if (!qmldir.open(QIODevice::ReadOnly | QIODevice::Text))
        return types;
    for (const QByteArray& line : qmldir.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() == 3 && words[2].endsWith(".qml"))
            types << QString::fromLatin1(words[0]);
    }
    return types;
}

// The QML type a module file is built on: the first word that opens its root
// object ("ButtonStyle {" -> "ButtonStyle").
QString rootTypeOf(const QString& module, const QString& type)
{
    QFile file(QStringLiteral(":/%1/%2.qml").arg(module, type));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith("import") || line.startsWith("//") || line.startsWith("pragma"))
            continue;
        const int brace = line.indexOf('{');
        return brace > 0 ? QString::fromLatin1(line.left(brace).trimmed()) : QString();
    }
    return {};
}

// A style is only meaningful on its control (alone it has no control to
// read): the QML that shows it there, or the plain type for anything else.
QString instanceText(const QString& module, const QString& type)
{
    static const QList<QPair<QString, QString>> hosts = {
        {"ButtonStyle", "Button { text: \"Button\"; style: %1 {} }"},
        {"SliderStyle", "Slider { width: 200; style: %1 {} }"},
        {"ComboBoxStyle", "ComboBox { model: [\"One\", \"Two\"]; style: %1 {} }"},
        {"ScrollViewStyle", "ScrollView { width: 200; height: 100; style: %1 {} }"},
        {"MenuStyle", "Menu { style: %1 {} }"},
        {"TextFieldStyle", "TextField { style: %1 {} }"},
        {"TabViewStyle", "TabView { style: %1 {} }"},
        {"CheckBoxStyle", "CheckBox { style: %1 {} }"},
        {"ProgressBarStyle", "ProgressBar { style: %1 {} }"},
        {"SwitchStyle", "Switch { style: %1 {} }"},
    };
    QString base = type;
    for (int depth = 0; depth < 8; ++depth) {
        const QString next = rootTypeOf(module, base);
        for (const auto& host : hosts)
            if (next == host.first)
                return host.second.arg(type);
        if (next.isEmpty() || next == base)
            break;
        base = next;
    }
    return type + " {}";
}

class EveryType : public ::testing::TestWithParam<const char*>
{
protected:
    static void SetUpTestSuite()
    {
        s_dirs = new QTemporaryDir;
        // The outside modules (TBase, TStyle, TEImageIO) come with the core library's start.
        Corvane::init(s_dirs->path() + "/user", s_dirs->path() + "/app", s_dirs->path() + "/tgrc/");
        s_shell = new vltest::QmlShell(s_dirs->path() + "/settings");
    }
    static void TearDownTestSuite()
    {
        delete s_shell;
        delete s_dirs;
    }
    static QTemporaryDir* s_dirs;
    static vltest::QmlShell* s_shell;
};
QTemporaryDir* EveryType::s_dirs = nullptr;
vltest::QmlShell* EveryType::s_shell = nullptr;

TEST_P(EveryType, LoadsShowsAndWarnsNothing)
{
    const QString module = QString::fromLatin1(GetParam());
    const QStringList types = typesOf(module);
    if (types.isEmpty() && module == QLatin1String("Olvetta"))
        GTEST_SKIP() << "Olvetta holds no QML file yet";
    ASSERT_FALSE(types.isEmpty()) << "no QML type in " << module.toStdString() << "'s qmldir";

    {
        // Loads the plug-ins (and so their resource trees) before any file is read.
        QQmlEngine engine;
        engine.addImportPath(QCoreApplication::applicationDirPath());
        QQmlComponent loader(&engine);
        loader.setData(("import QtQml 2.15\nimport " + module + " 1.0\nQtObject {}\n").toUtf8(), QUrl());
        std::unique_ptr<QObject> probe(loader.create());
        ASSERT_TRUE(probe) << loader.errorString().toStdString();
    }

    QQuickWindow window;
    window.resize(1000, 750);
    window.setColor(QColor("#1b1c1f"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    for (const QString& type : types) {
        SCOPED_TRACE(type.toStdString());
        QQmlEngine engine;
        engine.addImportPath(QCoreApplication::applicationDirPath());
        s_shell->attach(&engine);
        vltest::MessageLog log;
        // Olvetta is imported after Marnix, as in the product.
        const QString imports = module == QLatin1String("Marnix") ? QStringLiteral("import Marnix 1.0\n")
                                                                    : QStringLiteral("import Marnix 1.0\nimport Olvetta 1.0\n");
        QQmlComponent component(&engine);
        component.setData(("import QtQuick.Controls 1.4\n" + imports + instanceText(module, type) + "\n").toUtf8(), QUrl(QStringLiteral("qrc:/everytype/") + type + ".qml"));
        std::unique_ptr<QObject> object(component.beginCreate(engine.rootContext()));
        if (!object) {
            ADD_FAILURE() << component.errorString().toStdString();
            continue;
        }
        if (auto* item = qobject_cast<QQuickItem*>(object.get())) {
            item->setParentItem(window.contentItem());
            if (item->width() <= 0 || item->height() <= 0) {
                item->setSize(QSizeF(window.width(), window.height()));
            }
        }
        component.completeCreate();
        // A few frames and timer rounds, for delayed bindings and animations.
        for (int i = 0; i < 3; ++i) {
            window.update();
            QTest::qWait(30);
        }
        const QImage shot = window.grabWindow();
        EXPECT_FALSE(shot.isNull());
        shot.save(s_shell->artifactPath(module + "_" + type));
        object.reset();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(log.count(QtWarningMsg) + log.count(QtCriticalMsg), 0) << log.messages().join('\n').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, EveryType, ::testing::Values("Marnix", "Olvetta"));

}
