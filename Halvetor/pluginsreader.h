#pragma once
#include "pspluginfo.h"
#include <QObject>
#include <QStringList>

class QFileInfo;
class QStandardItemModel;

// The process-wide filter list: filled by discovery, only ever appended to.
// Thread rule: the GUI thread only.
QList<PSPluginInfo>& psPluginList();

// Walks its root folders depth-first for module files ("*.8bf") and reads
// their PiPL resources. Remembers every path it took up, so a second scan
// descends only into what is new.
class PluginsReader : public QObject
{
    Q_OBJECT
public:
    explicit PluginsReader(QObject* parent = nullptr) : QObject(parent) {}

    void addRootFolder(const QString& folder) { m_roots.append(folder); }
    const QStringList& rootFolders() const { return m_roots; }
    void readPlugins(QList<PSPluginInfo>& list);

private:
    void takeUp(const QFileInfo& entry, QList<PSPluginInfo>& list);
    QStringList m_roots;
    QStringList m_visited;
};

// Scans one folder at a time into a filter list of its own.
class TPSHost
{
public:
    TPSHost();
    ~TPSHost();
    void initPlugins(const QString& folder);
    const QList<PSPluginInfo>& plugins() const { return m_plugins; }

private:
    QList<PSPluginInfo> m_plugins;
};

// A new two-level model of the process-wide list: categories in the order of
// their first filter, filters under them; a filter without a category is a
// top-level leaf. The caller owns it. Needs a QApplication (folder icon).
QStandardItemModel* buildPluginTreeModel();
QStandardItemModel* buildPluginTreeModel(const QList<PSPluginInfo>& list);
