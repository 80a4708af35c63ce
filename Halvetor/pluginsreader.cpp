/*
 * Finds filter modules under a set of root folders and turns the resulting list into a tree for
 * display. readPlugins hands each root to takeUp, which calls itself for the children of a
 * directory and passes module files on to be read into the caller's list. That list also serves as
 * the record of file names already met, so its earlier contents affect what a scan adds.
 */
#include "pluginsreader.h"
#include "vmtrace.h"
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QStandardItemModel>

QList<PSPluginInfo>& psPluginList()
{
    static QList<PSPluginInfo> list;
    return list;
}

void PluginsReader::readPlugins(QList<PSPluginInfo>& list)
{
    for (const QString& root : m_roots) {
        const QFileInfo info(root);
        // A root is recorded but not looked up first, so a second call lists it again and skips
        // the children already recorded.
        m_visited.append(info.absoluteFilePath());
        takeUp(info, list);
    }
}

void PluginsReader::takeUp(const QFileInfo& given, QList<PSPluginInfo>& list)
{
    const QString fileName = given.fileName();
    if (fileName == QLatin1String("Applications") || fileName == QLatin1String("32Bit")
        || fileName == QLatin1String("64Bit"))
        return;
    // The skipped names above are matched against the link's own name; from here on the target
    // counts.
    const QFileInfo entry = given.isSymLink() ? QFileInfo(given.symLinkTarget()) : given;
    // A bundle is a directory on disk but is handled as one module, not descended into.
    if (!entry.isDir() || entry.isBundle()) {
        // The match is case-sensitive and takes the text after the last dot: "a.b.8bf" passes,
        // "a.8BF" does not.
        if (entry.suffix() != QLatin1String("8bf"))
            return;
        // Two modules of one file name: the first one met serves.
        const QString name = entry.fileName();
        for (const PSPluginInfo& known : list)
            if (QFileInfo(known.filePath).fileName() == name)
                return;
        CreatePluginInfoVectorFromPath(entry.absoluteFilePath(), list);
        return;
    }
    // Listed by name, so the menu comes out the same on every file system.
    const QDir dir(QDir::cleanPath(entry.absoluteFilePath()));
    const QFileInfoList children = dir.entryInfoList(
        QDir::Files | QDir::Dirs | QDir::Drives | QDir::AllDirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& child : children) {
        const QString path = child.absoluteFilePath();
        if (m_visited.contains(path))
            continue;
        // Recorded before the descent, so links cannot recurse for ever: if /p/loop points to /p,
        // the inner listing meets /p/loop again and skips it.
        m_visited.append(path);
        takeUp(child, list);
    }
}

TPSHost::TPSHost()
{
    vmTrace("TPSHost::TPSHost", "Begins");
}

TPSHost::~TPSHost()
{
    vmTrace("TPSHost::~TPSHost", "Begins");
}

void TPSHost::initPlugins(const QString& folder)
{
    vmTrace("TPSHost::initPlugins", "Begins");
    PluginsReader reader;
    reader.addRootFolder(folder);
    reader.readPlugins(m_plugins);
}

QStandardItemModel* buildPluginTreeModel()
{
    return buildPluginTreeModel(psPluginList());
}

QStandardItemModel* buildPluginTreeModel(const QList<PSPluginInfo>& list)
{
    auto* model = new QStandardItemModel(0, 1);
    const QIcon folderIcon = QFileIconProvider().icon(QFileIconProvider::Folder);
    for (const PSPluginInfo& info : list) {
        auto* item = new QStandardItem(info.name);
        if (info.category.isEmpty()) {
            model->appendRow(item);
            continue;
        }
        QStandardItem* category = nullptr;
        for (int row = 0; row < model->rowCount() && !category; ++row) {
            QStandardItem* top = model->item(row);
            // A category gets its first filter as soon as it is created, so having children tells
            // it from a top-level filter that happens to bear the same text.
            if (top->hasChildren() && top->text() == info.category)
                category = top;
        }
        if (!category) {
            category = new QStandardItem(folderIcon, info.category);
            category->setEditable(false);
            model->appendRow(category);
        }
        category->appendRow(item);
    }
    return model;
}
