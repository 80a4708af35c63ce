#pragma once
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <atomic>

// The images of a batch's source folder, found by walking the folder itself
// (file names as the file system keeps them, as bytes) rather than through
// QDir, which leaves out every name that is not valid UTF-8 without a word.
struct BatchSources
{
    // Paths the interface can open, in processing order: a folder's own
    // images sorted by name ignoring case, then its sub-folders' depth first.
    QStringList files;
    // Images whose path is not valid UTF-8 text: no QString names them, so
    // no part of the program can open them. Shown with U+FFFD in place of
    // the bytes that do not decode.
    QStringList undecodable;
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
