/*
 * Maps collection and preset names to folders and files under m_root, and does the reading,
 * writing, removing and renaming there. Calls that create something from a name pass it through
 * isPlainName before it joins a path, while deletePreset and editPreset receive a whole path and
 * test it with isPresetFile. A collection must exist before savePreset can write into it, so
 * addCollection comes first. The layout savePreset writes is the one loadPreset takes apart.
 */
#include "commonapp/tpresetexplorer.h"
#include "corvane/imageio/tatomicfile.h"
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QTextStream>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>

namespace {
const char* const kSuffix = ".tpr";
}

TPresetExplorer::TPresetExplorer(QObject* parent)
    : QObject(parent),
      m_root(QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
             + QStringLiteral("/Presets/"))
{
}

bool TPresetExplorer::isPlainName(const QString& name)
{
    // An empty collection name must fail too: m_root plus nothing is the root itself, and a preset
    // would land outside every collection.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    // A NUL would cut the file's name short (no suffix, never listed again);
    // other control characters make names nobody can read or type.
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool TPresetExplorer::isPresetFile(const QString& path) const
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.fileName().endsWith(QLatin1String(kSuffix)))
        return false;
    // Canonical paths resolve links and "..", so a link below the root that leads elsewhere is
    // refused. The root's is empty when the folder is missing; without that test the prefix would
    // be just "/", which any absolute Unix path matches. The added slash keeps a sibling such as
    // "PresetsOld" from passing as "Presets".
    const QString root = QFileInfo(m_root).canonicalFilePath();
    return !root.isEmpty() && info.canonicalFilePath().startsWith(root + QLatin1Char('/'));
}

bool TPresetExplorer::openPresetFolder()
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::toNativeSeparators(m_root)));
}

void TPresetExplorer::addCollection(QString collectionName)
{
    const QString name = collectionName.trimmed();
    if (!isPlainName(name)) {
        // Blank input is ignored silently; only a name with something in it is worth a warning.
        if (!name.isEmpty())
            qWarning().noquote() << "TPresetExplorer::addCollection, refused name: " + collectionName;
        return;
    }
    const QDir root(m_root);
    if (!root.exists(name))
        root.mkdir(name);
}

QStringList TPresetExplorer::getCollections()
{
    return QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

bool TPresetExplorer::containsCollection(QString collectionName)
{
    return getCollections().contains(collectionName.trimmed(), Qt::CaseSensitive);
}

QVector<QString> TPresetExplorer::loadPreset(QString filePath)
{
    // Two entries whatever happens, so a caller can read both indexes; they stay empty when the
    // file can't be opened.
    QVector<QString> preset(2);
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return preset;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    in.setAutoDetectUnicode(true);
    if (!in.atEnd())
        preset[0] = in.readLine();
    QString data;
    // readLine strips the line ends and nothing puts them back: a file of "m", "a", "b" on three
    // lines gives "m" and "ab".
    while (!in.atEnd())
        data += in.readLine();
    preset[1] = data;
    return preset;
}

void TPresetExplorer::deletePreset(QString filePath)
{
    if (!isPresetFile(filePath)) {
        qWarning().noquote() << "TPresetExplorer::deletePreset, not a preset file: " + filePath;
        return;
    }
    QFile::remove(filePath);
}

bool TPresetExplorer::savePreset(QString presetName, QString targetCollection, QString presetData,
                                 QString presetMetaData)
{
    // Only the preset name is trimmed; targetCollection has to match its folder's name exactly.
    const QString name = presetName.trimmed();
    if (!isPlainName(name) || !isPlainName(targetCollection)) {
        qWarning().noquote() << "TPresetExplorer::savePreset, refused name: " + presetName + " in "
                                    + targetCollection;
        return false;
    }
    const QString folder = m_root + targetCollection;
    if (!QFileInfo(folder).isDir())
        return false;
    // Written aside and then put in place: a full disk never leaves half a
    // preset, and a link at the preset's path is replaced, never written
    // through to a file elsewhere (QSaveFile would follow it).
    TAtomicFile file(folder + QLatin1Char('/') + name + QLatin1String(kSuffix));
    // The metadata must be a single line, since loadPreset ends it at the first line break and
    // counts the rest as data.
    const QByteArray bytes = presetMetaData.toUtf8() + '\n' + presetData.toUtf8() + '\n';
    return file.isValid() && file.write(bytes.constData(), size_t(bytes.size())) && file.commit();
}

void TPresetExplorer::editPreset(QString sourcePath, QString newName, QString newMetaData)
{
    Q_UNUSED(newName)
    Q_UNUSED(newMetaData)
    if (!isPresetFile(sourcePath)) {
        qWarning().noquote() << "TPresetExplorer::editPreset, not a preset file: " + sourcePath;
        return;
    }
    loadPreset(sourcePath);
    qDebug() << "attempting rename of old preset";
    // "a.tpr" becomes "a.tpr_old", which no longer ends in the suffix, so isPresetFile refuses it
    // from then on.
    const QString oldName = sourcePath + QStringLiteral("_old");
    if (QFile::rename(sourcePath, oldName))
        qDebug().noquote() << oldName;
}

// Gives a path, not the file's content, and checks nothing: "Portrait/Soft" returns m_root
// followed by "Portrait/Soft.tpr".
QString TPresetExplorer::getDescription(QString fileName)
{
    return m_root + fileName + QLatin1String(kSuffix);
}

bool TPresetExplorer::presetExists(QString collectionName, QString fileName)
{
    // Trimmed and checked as in savePreset, so both calls arrive at the same path for the same
    // arguments.
    const QString name = fileName.trimmed();
    if (!isPlainName(name) || !isPlainName(collectionName))
        return false;
    return QFileInfo::exists(m_root + collectionName + QLatin1Char('/') + name + QLatin1String(kSuffix));
}
