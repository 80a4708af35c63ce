// The plug-in libraries themselves: what they export, what they link, and
// where their types land when the engine hands them a module name.
#include <QtCore/QCoreApplication>
#include <QtCore/QPluginLoader>
#include <QtCore/QProcess>
#include <QtQml/QQmlComponent>
#include <QtQml/QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <gtest/gtest.h>

namespace {

// Inspects the built Marnix and Olvetta plug-in libraries from outside with nm and readelf, and
// from inside by loading them. libraryOf gives the path both routes use, under the test program's
// own directory. Tests that need the plug-in object get it from load and call registerTypes
// themselves with a made-up module name, so a QML import of that name shows what was registered.
QString libraryOf(const QString& module)
{
    return QCoreApplication::applicationDirPath() + "/" + module + "/lib" + module + ".so";
}

QStringList toolLines(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // A failed tool gives one marker line instead of an empty list, so the failure shows up in
    // messages that print the output.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {QStringLiteral("<%1 failed>").arg(program)};
    return QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

QQmlExtensionPlugin* load(QPluginLoader& loader)
{
    if (!loader.load())
        return nullptr;
    // Null also when the library loads but its root object is not a QQmlExtensionPlugin. The
    // loader's library owns the instance, so callers must not delete it.
    return qobject_cast<QQmlExtensionPlugin*>(loader.instance());
}

} // namespace

TEST(QmlPlugins, BothAreMarnixPluginsExportingOnlyQtsEntryPoints)
{
    for (const QString module : {"Marnix", "Olvetta"}) {
        SCOPED_TRACE(module.toStdString());
        QPluginLoader loader(libraryOf(module));
        ASSERT_NE(load(loader), nullptr) << loader.errorString().toStdString();
        EXPECT_EQ(loader.metaData().value("className").toString(), QString("MarnixPlugin"));
        EXPECT_EQ(loader.metaData().value("IID").toString(), QString(QQmlExtensionInterface_iid));

        QStringList exported;
        for (const QString& line : toolLines("nm", {"-D", "--defined-only", libraryOf(module)})) {
            const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
            // A defined symbol prints as address, type and name. Type A marks absolute symbols,
            // such as version names, which are not entry points.
            if (parts.size() == 3 && parts[1] != "A")
                exported << parts[2];
        }
        exported.sort();
        EXPECT_EQ(exported.join(' ').toStdString(), "qt_plugin_instance qt_plugin_query_metadata");
    }
}

TEST(QmlPlugins, OlvettaLinksOnlyQt)
{
    const QStringList dynamic = toolLines("readelf", {"-d", libraryOf("Olvetta")});
    const QStringList needed = dynamic.filter("(NEEDED)");
    // The checks below look for absent names, which an empty list would satisfy, so entries must
    // exist first. NEEDED lists direct dependencies only, not what Qt's own libraries pull in.
    ASSERT_FALSE(needed.isEmpty()) << dynamic.join('\n').toStdString();
    EXPECT_FALSE(needed.filter("Qt5Qml").isEmpty());
    for (const char* foreign : {"Corvane", "opencv", "Qt5Gui", "Qt5Quick", "Qt5Widgets"})
        EXPECT_TRUE(needed.filter(foreign).isEmpty()) << foreign;
}

TEST(QmlPlugins, MarnixTypesGoUnderTheUriTheEngineGives)
{
    QPluginLoader loader(libraryOf("Marnix"));
    QQmlExtensionPlugin* plugin = load(loader);
    ASSERT_NE(plugin, nullptr) << loader.errorString().toStdString();
    plugin->registerTypes("Other");

    QQmlEngine engine;
    for (const char* type : {"TGLImageView", "TSMatView"}) {
        QQmlComponent component(&engine);
        component.setData(QByteArray("import Other 1.0\n") + type + " {}\n", QUrl());
        std::unique_ptr<QObject> object(component.create());
        ASSERT_NE(object, nullptr) << component.errorString().toStdString();
        // The exact C++ class name shows that the type is the registered class itself, as a type
        // written in QML would report a generated name.
        EXPECT_STREQ(object->metaObject()->className(), type);
    }
    QQmlComponent newer(&engine);
    newer.setData("import Other 1.1\nTGLImageView {}\n", QUrl());
    // Nothing is registered above 1.0, so asking for 1.1 must fail.
    EXPECT_TRUE(newer.isError());
}

// Every C++ type registration goes through QQmlPrivate::qmlregister; Olvetta
// never calls it, so all of its types come from its QML files.
TEST(QmlPlugins, OlvettaRegistersNoTypeOfItsOwn)
{
    const auto callsRegister = [](const QString& module) {
        return !toolLines("nm", {"-D", "-C", "--undefined-only", libraryOf(module)})
                    .filter("QQmlPrivate::qmlregister")
                    .isEmpty();
    };
    // Marnix is the control: it shows that the search finds the symbol when a library does use it,
    // which gives the negative result for Olvetta its meaning.
    EXPECT_TRUE(callsRegister("Marnix"));
    EXPECT_FALSE(callsRegister("Olvetta"));

    QPluginLoader loader(libraryOf("Olvetta"));
    QQmlExtensionPlugin* plugin = load(loader);
    ASSERT_NE(plugin, nullptr) << loader.errorString().toStdString();
    plugin->registerTypes("OlvettaProbe");
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQml 2.15\nimport OlvettaProbe 1.0\nQtObject {}\n", QUrl());
    std::unique_ptr<QObject> object(component.create());
    // QtObject comes from QtQml, so creation hinges on the OlvettaProbe import resolving after
    // registerTypes, even with no types in it.
    EXPECT_NE(object, nullptr) << component.errorString().toStdString();
}
