// libFuzzer harness: the update check's two inputs from outside, the
// installation's package list ("components.xml") and the download server's
// reply (the manifest), through a whole check as the program runs it. The
// manifest is served from a file URL (the network access manager's reply to
// a download server of scheme "file"), and every box the check shows is
// answered with its escape button, so no updater is started.
//   byte 0: bit 0 silent check, bit 1 standalone; bytes 1, 2: length of the
//   package list (little-endian); then the package list, then the reply.
#include "commonapp/vmupdatechecker.h"
#include "fuzzfiles.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtNetwork/QNetworkAccessManager>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>
#include <cstdlib>

namespace {

QTemporaryDir* g_dir = nullptr;

bool writeFile(const QString& path, const uint8_t* data, size_t size)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    vlfuzz::quietMessages();
    g_dir = new QTemporaryDir(QDir::tempPath() + "/vl-fuzz-XXXXXX");
    if (!g_dir->isValid())
        std::abort();
    // Settings of the harness's own.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(g_dir->filePath("config")));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora Labs"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmora Lumetra fuzz"));
    QDir().mkpath(g_dir->filePath("server") + QString::fromLatin1(VmUpdateChecker::kManifestPath).section('/', 0, -2));
    QSettings settings;
    settings.setValue(QStringLiteral("Update/downloadServer"), QUrl::fromLocalFile(g_dir->filePath("server")).toString());
    settings.setValue(QStringLiteral("Update/updaterPath"), QStringLiteral("/nonexistent/updater"));
    // The boxes of the check, answered as a user closing them would.
    auto* answer = new QTimer(&app);
    QObject::connect(answer, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });
    answer->start(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const bool silent = data[0] & 1, standalone = data[0] & 2;
    const size_t listSize = std::min(size - 3, size_t(data[1] | (data[2] << 8)));
    const QString folder = g_dir->filePath(QStringLiteral("app"));
    QDir().mkpath(folder);
    if (!writeFile(folder + QStringLiteral("/components.xml"), data + 3, listSize)
        || !writeFile(g_dir->filePath("server") + QLatin1String(VmUpdateChecker::kManifestPath), data + 3 + listSize,
                      size - 3 - listSize))
        return 0;

    VmUpdateChecker checker(QStringLiteral("Velmora Lumetra"), QStringLiteral("1.0.0"));
    checker.setApplicationFolder(folder);
    QEventLoop loop;
    QObject::connect(&checker, &VmUpdateChecker::checkFinished, &loop, &QEventLoop::quit);
    checker.checkForUpdate(silent, standalone);
    // A package list the check refuses ends it before any request.
    if (checker.findChild<QNetworkAccessManager*>())
        loop.exec();
    // Only packages with a name and a version are listed.
    for (const QMap<QString, QString>& packages : {checker.installedPackages(), checker.offeredPackages()})
        for (auto it = packages.begin(); it != packages.end(); ++it)
            if (it.key().isEmpty() || it.value().isEmpty())
                __builtin_trap();
    return 0;
}
