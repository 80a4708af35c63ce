/*
 * Walks a folder tree with POSIX directory calls and gathers the files whose names carry a wanted
 * ending, keeping the raw bytes of a name beside its decoded text. collectBatchSources prepares
 * the endings and starts one BatchWalk, which calls itself for sub-folders. The levels of that
 * recursion share one set of visited folders and one result, to which a folder's own files are
 * added before anything deeper.
 */
#include "commonapp/batchsourcewalk.h"
#include <QtCore/QByteArray>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSet>
#include <QtCore/QVector>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <utility>

namespace {

// Holds an entry until its folder has been read to the end, so the listing can be sorted and its
// handle closed before the walk goes deeper. sortKey is computed once per entry, not in each
// comparison.
struct BatchWalkEntry
{
    QByteArray name;
    QString shown;   // the name decoded; U+FFFD where bytes do not decode
    QString sortKey;
};

// The path with links and ".." resolved, as bytes; empty when it does not resolve.
QByteArray batchWalkRealPath(const QByteArray& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.constData(), resolved) ? QByteArray(resolved) : QByteArray();
}

// Both paths must already be resolved. The added slash keeps siblings apart: with root /p, /p/a is
// inside and /p2 is not. An empty path, one that did not resolve, counts as outside.
bool batchWalkIsInside(const QByteArray& root, const QByteArray& path)
{
    if (root.isEmpty() || path.isEmpty())
        return false;
    return path == root || path.startsWith(root.endsWith('/') ? root : root + '/');
}

bool batchWalkMatches(const QByteArray& name, const QList<QByteArray>& endings)
{
    const QByteArray lower = name.toLower();
    for (const QByteArray& ending : endings)
        if (lower.endsWith(ending))
            return true;
    return false;
}

void batchWalkSort(QVector<BatchWalkEntry>& entries)
{
    // QDir's name order ignoring case, ties in byte order, so the order does
    // not depend on the order the file system lists the folder in.
    std::sort(entries.begin(), entries.end(), [](const BatchWalkEntry& a, const BatchWalkEntry& b) {
        const int byKey = a.sortKey.compare(b.sortKey);
        // A.jpg and a.jpg share the key a.jpg, so the bytes decide and A.jpg comes first.
        return byKey != 0 ? byKey < 0 : a.name < b.name;
    });
}

class BatchWalk
{
public:
    BatchWalk(const QByteArray& root, bool includeSubFolders, const QList<QByteArray>& endings,
              const std::atomic_bool& cancel)
        : m_root(batchWalkRealPath(root))
        , m_includeSubFolders(includeSubFolders)
        , m_endings(endings)
        , m_cancel(cancel)
    {
    }

    // `path` as bytes and as the text the list gives it (the chosen folder's
    // text, then "/" and each name), `decodable` whether that text names it.
    void walk(const QByteArray& path, const QString& text, bool decodable)
    {
        // Read on entering a folder, so a listing under way is finished before the walk stops.
        if (m_cancel.load()) {
            m_found.cancelled = true;
            return;
        }
        struct stat folder;
        if (::stat(path.constData(), &folder) != 0)
            return;
        // A folder reached a second time (through a link) is not listed again.
        const QPair<quint64, quint64> id(quint64(folder.st_dev), quint64(folder.st_ino));
        if (m_visited.contains(id))
            return;
        // Marked before its contents are walked, so a link back to a folder still in progress is
        // turned away by the test above.
        m_visited.insert(id);

        DIR* dir = ::opendir(path.constData());
        if (!dir) {
            qWarning() << "collectBatchSources: cannot list" << text;
            return;
        }
        QVector<BatchWalkEntry> files, folders;
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;  // ".", ".." and hidden entries
            BatchWalkEntry e;
            e.name = QByteArray(entry->d_name);
            e.shown = QFile::decodeName(e.name);
            e.sortKey = e.shown.toLower();
            struct stat target;
            // Flag 0 follows links, so a link is judged by what it points to.
            if (::fstatat(::dirfd(dir), entry->d_name, &target, 0) != 0)
                continue;  // a broken link
            if (S_ISREG(target.st_mode)) {
                if (batchWalkMatches(e.name, m_endings))
                    files.append(std::move(e));
            } else if (S_ISDIR(target.st_mode) && m_includeSubFolders) {
                folders.append(std::move(e));
            }
        }
        ::closedir(dir);

        batchWalkSort(files);
        for (const BatchWalkEntry& f : qAsConst(files)) {
            // The three lists grow together: one index means the same file in all of them.
            m_found.files << QDir::cleanPath(text + QLatin1Char('/') + f.shown);
            m_found.native << path + '/' + f.name;
            // True only if the text encodes back to the same bytes, which a stray byte shown as
            // U+FFFD does not. A false value from a parent folder holds for everything below it.
            m_found.decodable << (decodable && QFile::encodeName(f.shown) == f.name);
        }
        batchWalkSort(folders);
        for (const BatchWalkEntry& f : qAsConst(folders)) {
            const QByteArray bytes = path + '/' + f.name;
            const QString shown = QDir::cleanPath(text + QLatin1Char('/') + f.shown);
            struct stat self;
            if (::lstat(bytes.constData(), &self) == 0 && S_ISLNK(self.st_mode)
                && !batchWalkIsInside(m_root, batchWalkRealPath(bytes))) {
                m_found.linksLeaving << shown;
                continue;
            }
            walk(bytes, shown, decodable && QFile::encodeName(f.shown) == f.name);
            if (m_found.cancelled)
                return;
        }
    }

    BatchSources take() { return std::move(m_found); }

private:
    const QByteArray m_root;
    const bool m_includeSubFolders;
    const QList<QByteArray> m_endings;
    const std::atomic_bool& m_cancel;
    QSet<QPair<quint64, quint64>> m_visited;
    BatchSources m_found;
};

}

BatchSources collectBatchSources(const QString& folder, bool includeSubFolders, const QStringList& suffixes,
                                 const std::atomic_bool& cancel)
{
    QList<QByteArray> endings;
    for (const QString& suffix : suffixes)
        endings << QByteArray(".") + suffix.toLower().toUtf8();
    BatchWalk walk(QFile::encodeName(folder), includeSubFolders, endings, cancel);
    // The chosen folder may itself be a link: the link test covers only sub-folders, and m_root is
    // the resolved target. A folder that cannot be read gives an empty result, just like one
    // without images.
    walk.walk(QFile::encodeName(folder), folder, true);
    BatchSources found = walk.take();
    if (!found.linksLeaving.isEmpty())
        qInfo().noquote() << "collectBatchSources: folder links leading out of" << folder
                          << "were not followed:" << found.linksLeaving.join(QStringLiteral(", "));
    return found;
}
