#pragma once
#include <QtCore/QString>
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QStringList>
#include <QtCore/QVector>
#include <atomic>

// The images of a batch's source folder, found by walking the folder itself
// (file names as the file system keeps them, as bytes) rather than through
// QDir, which leaves out every name that is not valid UTF-8 without a word.
struct BatchSources
{
    // The images in processing order: a folder's own images sorted by name
    // ignoring case, then its sub-folders' depth first. `files` are the paths
    // as text (a folder's text, "/" and each name; U+FFFD in place of bytes
    // that are not valid UTF-8), `native` the same files as the file system
    // names them, and `decodable` whether the text names the file: a name
    // that is not valid UTF-8 has no QString, so only `native` reaches it.
    QStringList files;
    QList<QByteArray> native;
    QVector<bool> decodable;
    // Folder links that were not followed because they lead out of the
    // source folder.
    QStringList linksLeaving;
    bool cancelled = false;
};

// Walks `folder` (and, with includeSubFolders, its sub-folders) for regular
// files whose name ends with "." and one of `suffixes` (letter case ignored),
// skipping hidden entries (names starting with a dot). A folder link is
// followed only when its target lies inside `folder` (as `find` without -L
// stays on the chosen tree), and each folder is listed once, so neither a
// link to "/" nor a loop of links walks beyond the tree. `cancel` is read
// between entries; a cancelled walk returns what it found so far.
// Any thread: it touches nothing but the file system.
BatchSources collectBatchSources(const QString& folder, bool includeSubFolders, const QStringList& suffixes,
                                 const std::atomic_bool& cancel);
