#pragma once
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVector>

// The file store behind the preset panel: presets are small UTF-8 text files
// "<name>.tpr" (line 1 the metadata, the rest the preset data) in one folder
// per collection under "Presets" in the application's local data folder. It
// keeps nothing in memory; every call goes to the file system.
//
// Names become path parts, so a preset or collection name holding a path
// separator or a control character (NUL included), or that is "." or "..",
// is refused; deleting and setting aside
// touch only ".tpr" files below the root.
class TPresetExplorer : public QObject
{
    Q_OBJECT
    // The root folder, for the preset panel's folder models.
    Q_PROPERTY(QString rootPath READ rootPath CONSTANT)
public:
    explicit TPresetExplorer(QObject* parent = nullptr);

    // The root folder with a trailing separator.
    QString rootPath() const { return m_root; }

public slots:
    bool openPresetFolder();
    void addCollection(QString collectionName);
    QStringList getCollections();
    bool containsCollection(QString collectionName);
    QVector<QString> loadPreset(QString filePath);
    void deletePreset(QString filePath);
    // Whether the file was written (false for a refused name or a collection
    // that does not exist).
    bool savePreset(QString presetName, QString targetCollection, QString presetData, QString presetMetaData);
    void editPreset(QString sourcePath, QString newName, QString newMetaData);
    QString getDescription(QString fileName);
    bool presetExists(QString collectionName, QString fileName);

private:
    static bool isPlainName(const QString& name);
    // sourcePath names an existing ".tpr" file below the root.
    bool isPresetFile(const QString& path) const;

    QString m_root;
};
