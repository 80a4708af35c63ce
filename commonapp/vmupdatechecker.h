#pragma once
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtGui/QWindow>

class QNetworkAccessManager;
class QNetworkReply;

// Finds out whether a newer build of the installed packages is offered and, on
// the user's consent, starts the outside updater and closes the program.
//
// Where to ask is configured, not built in: the settings key
// "Update/downloadServer" holds the download server's address (the manifest
// lies below it at kManifestPath); while it is empty nothing is requested.
// "Update/updaterPath" names the updater (default: "UpdateManager" in the
// program's folder) and "Update/supportAddress" the address that the network
// error message offers.
class VmUpdateChecker : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* kManifestPath = "/packages/win/velmoralumetra/Updates.xml";

    VmUpdateChecker(const QString& appName, const QString& version, QObject* parent = nullptr);

    // True, with today stored, when the last automatic check was before today.
    static bool isTimeToCheckUpdate();
    // 1 when a is the newer version, -1 when b is, 0 when they are equal.
    static int compareVersions(const QString& a, const QString& b);

    void checkForUpdate(bool silent, bool standalone);
    bool getPkgInfoOfInstalledVersion();
    void notifyUserToUpdate();
    bool launchUpdater();

    // The window that an accepted update closes (so unsaved work is asked
    // about); without one the application is told to quit.
    void setMainWindow(QWindow* window) { m_mainWindow = window; }
    // The folder of "components.xml" and of the default updater; tests point
    // it elsewhere.
    QString applicationFolder() const { return m_applicationFolder; }
    void setApplicationFolder(const QString& folder) { m_applicationFolder = folder; }

    bool updateAvailable() const { return m_updateAvailable; }
    bool standalone() const { return m_standalone; }
    QString releaseNotes() const { return m_releaseNotes; }
    QMap<QString, QString> installedPackages() const { return m_installedPackages; }
    QMap<QString, QString> offeredPackages() const { return m_offeredPackages; }

signals:
    void updateStarted();
    // A check's reply was handled (whatever it said); for watchers and tests.
    void checkFinished();

public slots:
    void onProcessStarted();
    void onProcessError(QProcess::ProcessError error);

private slots:
    void chkUpd_Parse(QNetworkReply* reply);

private:
    void parseReply(QNetworkReply* reply);
    void showMessage(const QString& text, const QString& informative);
    QString updaterPath() const;

    QString m_version;
    QString m_appName;
    QNetworkAccessManager* m_networkManager = nullptr;
    bool m_silent = true;
    bool m_updateAvailable = false;
    bool m_standalone = true;
    QString m_releaseNotes;
    QMap<QString, QString> m_installedPackages;
    QMap<QString, QString> m_offeredPackages;
    QPointer<QWindow> m_mainWindow;
    QString m_applicationFolder;
};
