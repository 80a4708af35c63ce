/*
 * Compares the packages listed in the installed components.xml with those in a manifest fetched
 * from the configured server, and offers to start a separate updater when an installed package has
 * a newer version. checkForUpdate reads the local list first, then sends the request and returns;
 * the reply arrives later through chkUpd_Parse, which hands it to parseReply. The silent flag, the
 * installed versions and the collected release notes are kept in members between these steps. Each
 * check that ends early or gets its reply emits checkFinished, after any message box has been
 * closed.
 */
#include "commonapp/vmupdatechecker.h"
#include "corvane/qmlmodules/keyboardreturn.h"
#include <QtCore/QCoreApplication>
#include <QtCore/QDate>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSettings>
#include <QtCore/QUrl>
#include <QtGui/QWindow>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtWidgets/QMessageBox>
#include <QtXml/QDomDocument>
#include <QtXml/QDomElement>

namespace {
const char* const kLastCheckKey = "LAST_AUTOUPD";
// Used for both writing and reading the stored day. A value that does not fit the format gives an
// invalid date, which makes a check due.
const char* const kDateFormat = "yyyyMMdd";

// Text and comments between the elements are skipped, so callers can rely on an index counting
// elements only.
QList<QDomElement> childElements(const QDomElement& parent)
{
    QList<QDomElement> children;
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        children << e;
    return children;
}

// The first two children of both package files, where present, must be the
// application's name and version.
bool headerTagsMatch(const QList<QDomElement>& children)
{
    // Each tag is tested only if it exists, so a root with no children passes; callers then find
    // no packages in their loops.
    if (children.size() > 0 && children[0].tagName() != QLatin1String("ApplicationName"))
        return false;
    if (children.size() > 1 && children[1].tagName() != QLatin1String("ApplicationVersion"))
        return false;
    return true;
}

// The text of each named child; when a tag repeats, the last one counts.
QMap<QString, QString> childTexts(const QDomElement& parent)
{
    QMap<QString, QString> texts;
    // Assigning rather than inserting only when absent is what lets a repeated tag's last text
    // win. A tag that is missing yields an empty string through value(), which the callers test
    // for.
    for (const QDomElement& e : childElements(parent))
        texts[e.tagName()] = e.text();
    return texts;
}
}

// The application object must exist already, because applicationDirPath depends on it. Spaces are
// taken out of the name, so "My App" is kept as "MyApp".
VmUpdateChecker::VmUpdateChecker(const QString& appName, const QString& version, QObject* parent)
    : QObject(parent), m_version(version), m_appName(QString(appName).remove(QLatin1Char(' '))),
      m_applicationFolder(QCoreApplication::applicationDirPath())
{
}

// Asking has a side effect: a true answer records today at once, before any check has run, so a
// second call on the same day returns false even if the check failed.
bool VmUpdateChecker::isTimeToCheckUpdate()
{
    QSettings settings;
    // The default day lies in the past, so the first run finds a check due.
    const QString stored = settings.value(QLatin1String(kLastCheckKey), QStringLiteral("20100101")).toString();
    const QDate last = QDate::fromString(stored, QLatin1String(kDateFormat));
    const QDate today = QDate::currentDate();
    qDebug().noquote() << "LAST_AUTOUPD, " + stored;
    qDebug().noquote() << "Current Date: " + today.toString(QLatin1String(kDateFormat));
    // A stored day later than today also counts as done, so no check is due until the day after
    // it.
    if (last.isValid() && last >= today)
        return false;
    settings.setValue(QLatin1String(kLastCheckKey), today.toString(QLatin1String(kDateFormat)));
    return true;
}

// Compares part by part as numbers, not as text: "1.10" is above "1.9" because 10 > 9. When the
// common parts are equal the longer version wins, so "1.2.0" is above "1.2". A part that is not a
// number counts as 0. Returns 1, 0 or -1 for a above, equal to or below b.
int VmUpdateChecker::compareVersions(const QString& a, const QString& b)
{
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    const int common = std::min(pa.size(), pb.size());
    for (int i = 0; i < common; ++i) {
        const int x = pa[i].toInt();
        const int y = pb[i].toInt();
        if (x != y)
            return x > y ? 1 : -1;
    }
    if (pa.size() == pb.size())
        return 0;
    return pa.size() > pb.size() ? 1 : -1;
}

void VmUpdateChecker::checkForUpdate(bool silent, bool standalone)
{
    if (!standalone)
        m_standalone = false;
    qDebug().noquote() << "VmUpdateChecker::checkForUpdate(), current version = " + m_version << m_appName
                       << silent;
    // A check the user asked for says why it ends, whatever the reason; an
    // automatic one only logs it.
    m_silent = silent;
    // Read anew for each check, so a changed setting takes effect without a restart. Trimming
    // makes a value of blanks count as no server.
    const QString server = QSettings().value(QStringLiteral("Update/downloadServer")).toString().trimmed();
    if (server.isEmpty()) {
        qDebug() << "VmUpdateChecker::checkForUpdate(), no download server is set";
        if (!m_silent)
            showMessage(tr("Updates Not Available"), tr("No update server is set."));
        emit checkFinished();
        return;
    }
    // The installed versions have to be in place before the request goes out, since parseReply
    // compares every offered package with them.
    if (!getPkgInfoOfInstalledVersion()) {
        qDebug() << "VmUpdateChecker::checkForUpdate(), getPkgInfoOfInstalledVersion failed!";
        if (!m_silent)
            showMessage(tr("Updates Not Available"),
                        tr("The list of installed packages cannot be read:\n")
                            + QDir::toNativeSeparators(m_applicationFolder + QStringLiteral("/components.xml")));
        emit checkFinished();
        return;
    }
    QUrl url(server, QUrl::StrictMode);
    // The manifest path is appended to the server's own path, so a server setting that includes a
    // folder keeps it.
    url.setPath(url.path() + QLatin1String(kManifestPath));
    m_networkManager = new QNetworkAccessManager(this);
    // Connected before get() so that the reply cannot be missed. The check goes on in
    // chkUpd_Parse, once the event loop delivers the finished signal.
    connect(m_networkManager, &QNetworkAccessManager::finished, this, &VmUpdateChecker::chkUpd_Parse);
    m_networkManager->get(QNetworkRequest(url));
}

// Returns false when the file cannot be opened or parsed, or its root or header tags are wrong. A
// well-formed list without packages still returns true; every offered package then counts as not
// installed.
bool VmUpdateChecker::getPkgInfoOfInstalledVersion()
{
    QFile file(m_applicationFolder + QStringLiteral("/components.xml"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QDomDocument doc;
    if (!doc.setContent(&file))
        return false;
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("Packages")) {
        qWarning().noquote() << "VmUpdateChecker::getPkgInfoOfInstalledVersion, root.tagName() " + root.tagName();
        return false;
    }
    const QList<QDomElement> children = childElements(root);
    if (!headerTagsMatch(children))
        return false;
    // The first two children are the name and version that headerTagsMatch tested, so packages
    // start at index 2.
    for (int i = 2; i < children.size(); ++i) {
        if (children[i].tagName() != QLatin1String("Package"))
            continue;
        const QMap<QString, QString> texts = childTexts(children[i]);
        const QString name = texts.value(QStringLiteral("Name"));
        const QString version = texts.value(QStringLiteral("Version"));
        // An entry lacking a name or a version is passed over without failing the whole list. If a
        // name occurs twice, the later version replaces the earlier one.
        if (!name.isEmpty() && !version.isEmpty())
            m_installedPackages[name] = version;
    }
    return true;
}

// Wraps parseReply so that each of its returns still leads to the clean-up and to checkFinished.
void VmUpdateChecker::chkUpd_Parse(QNetworkReply* reply)
{
    parseReply(reply);
    // Deferred because the reply is still in use by the network manager that is emitting this
    // signal.
    reply->deleteLater();
    emit checkFinished();
}

// Works through the reply in stages, network error, XML, root tag, header tags, and leaves at the
// first that fails. Only then are the packages compared and the user told the result.
void VmUpdateChecker::parseReply(QNetworkReply* reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        qDebug() << "VmUpdateChecker::chkUpd_Parse, network error" << reply->error() << reply->errorString();
        if (!m_silent) {
            QString text = tr("Failed to get reply from server. \nError code:  ") + QString::number(reply->error());
            const QString support = QSettings().value(QStringLiteral("Update/supportAddress")).toString();
            if (!support.isEmpty())
                text += tr("\nPlease email us at ") + support + tr(" for assistance.");
            showMessage(tr("Network Error"), text);
        }
        return;
    }
    QDomDocument doc;
    if (!doc.setContent(reply->readAll())) {
        if (!m_silent)
            showMessage(tr("Updates Not Available"), tr("Failed to read XML file from server."));
        return;
    }
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("Updates")) {
        if (!m_silent)
            showMessage(tr("Updates Not Available"), tr("Update file is corrupted. Unable to update."));
        return;
    }
    const QList<QDomElement> children = childElements(root);
    if (!headerTagsMatch(children))
        return;
    // The third child is not a package entry.
    for (int i = 3; i < children.size(); ++i) {
        if (children[i].tagName() != QLatin1String("PackageUpdate"))
            continue;
        const QMap<QString, QString> texts = childTexts(children[i]);
        const QString name = texts.value(QStringLiteral("Name"));
        const QString version = texts.value(QStringLiteral("Version"));
        const QString description = texts.value(QStringLiteral("Description"));
        if (name.isEmpty() || version.isEmpty())
            continue;
        m_offeredPackages[name] = version;
        const auto installed = m_installedPackages.constFind(name);
        // Only a package that is already installed can make an update available: installed 1.2 and
        // offered 1.3 sets the flag. A package that is not installed adds its description to the
        // notes but never triggers the offer by itself.
        if (installed != m_installedPackages.constEnd()) {
            if (compareVersions(version, installed.value()) > 0) {
                m_updateAvailable = true;
                m_releaseNotes += description + QLatin1Char('\n');
            }
        } else {
            m_releaseNotes += description + QLatin1Char('\n');
        }
    }
    qDebug() << "VmUpdateChecker::chkupd_parse, update available: " << m_updateAvailable;
    if (m_updateAvailable)
        notifyUserToUpdate();
    else if (!m_silent)
        showMessage(tr("Updates Not Available"), tr("You are running the latest version of the software."));
}

void VmUpdateChecker::notifyUserToUpdate()
{
    QMessageBox box;
    // When not run standalone, the program only announces the update and returns, so the updater
    // is never started from here.
    if (!m_standalone) {
        box.setText(tr("Updates Available!"));
        box.setInformativeText(tr("To update, please run it as a standalone application.\n"));
        box.setStandardButtons(QMessageBox::Ok);
        KeyboardReturn::run([&box] { return box.exec(); });
        return;
    }
    box.setText(tr("Updates Available"));
    // Only a check the user asked for gets the warning that the program will end; Yes closes it in
    // both cases.
    if (m_silent)
        box.setInformativeText(tr("Do you want to install the updates now?"));
    else
        box.setInformativeText(tr("Do you want to install the updates now? This ") + tr("will terminate the ")
                               + QCoreApplication::applicationName()
                               + tr(" program. Make sure that you have saved all changes."));
    box.setDetailedText(m_releaseNotes);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    // Closing the box in any way other than Yes leaves the program running and the updater
    // unstarted.
    if (KeyboardReturn::run([&box] { return box.exec(); }) != QMessageBox::Yes)
        return;
    // The program stays when there is no updater to hand over to.
    if (!launchUpdater()) {
        qDebug() << "Failed to launch updater!";
        showMessage(tr("Update Failed"), tr("The updater could not be started: ") + updaterPath());
        return;
    }
    // The updater is already running by now. Closing the main window lets its own close handling
    // run; without a window the application is told to quit directly.
    if (m_mainWindow)
        m_mainWindow->close();
    else
        QCoreApplication::quit();
}

bool VmUpdateChecker::launchUpdater()
{
    const QString path = updaterPath();
    qDebug().noquote() << "VmUpdateChecker::launchUpdater(), updaterAppPath = " + path;
    // Detached, so the updater outlives this program. The result says only whether the process
    // could be started, not how the update went.
    return QProcess::startDetached(path, {QStringLiteral("--updater")});
}

void VmUpdateChecker::onProcessStarted()
{
    qDebug() << "VmUpdateChecker::onProcessStarted()";
    emit updateStarted();
}

void VmUpdateChecker::onProcessError(QProcess::ProcessError error)
{
    qDebug() << "VmUpdateChecker::onProcessError, error" << error;
}

// Blocks until the user closes the box, which is why callers emit checkFinished only after it
// returns.
void VmUpdateChecker::showMessage(const QString& text, const QString& informative)
{
    QMessageBox box;
    box.setText(text);
    box.setInformativeText(informative);
    box.setStandardButtons(QMessageBox::Ok);
    KeyboardReturn::run([&box] { return box.exec(); });
}

QString VmUpdateChecker::updaterPath() const
{
    const QString configured = QSettings().value(QStringLiteral("Update/updaterPath")).toString();
    // A configured path wins over the default beside the program. Whether the file exists is not
    // tested here; a wrong path shows up as a failed start in launchUpdater, and
    // notifyUserToUpdate then names the path to the user.
    return configured.isEmpty() ? m_applicationFolder + QStringLiteral("/UpdateManager") : configured;
}
