#pragma once
#include "corvane_global.h"
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <cstddef>
#include <cstdio>
#include <functional>

// A file that appears at its final path only once it is complete.
//
// Writers produce the whole file under a temporary name in the target's own
// folder (same file system, so the final rename is atomic) and call commit()
// after their last successful write. They write through the descriptor the
// temporary file was created with, never by its name: where another user may
// rename entries of the folder (one without the sticky bit), a name can come
// to point at any other file between two calls. For the same reason every
// change of mode, owner, extended attribute or ACL goes through a descriptor
// of the file it is meant for. Until then the file at the target path,
// which may be the very file the image was read from, is left untouched; a
// writer that gives up simply lets the object go, and the temporary file is
// removed. A symbolic link at the target path is replaced, not written
// through; links in the folder part of the path are followed.
//
// A file saved over stays the file its owner had, only its contents new: the
// new file takes its mode, owner, group, extended attributes and ACL before
// it is renamed over it. Where the new file cannot take them all (another
// user's file saved by a user who may write it, a group the user is not in)
// and where other hard links share the file, the complete new contents are
// put into the file itself instead, after a copy of its old contents,
// ".NAME-original*", has been flushed to the disk beside it and a mark,
// ".NAME-unfinished" (with NAME's suffix), that names the file and that copy,
// its size and checksum: a failure puts the old contents back, and after a
// crash in the middle recover() does so on the next open or save of the file.
// The file is locked while it is written in place: a second save meanwhile,
// through any of its names, writes nothing into it and fails.
// Temporary names are cut to fit the system's name limit.
//
// Why a step failed (a full disk, a read-only or missing folder, a target
// that cannot be replaced) is noted for lastImageWriteFailure()
// (imagewritefailure.h); a temporary file given up without a reason from its
// writer is put down to its file system when that is read-only or full.
class CORVANE_EXPORT TAtomicFile
{
public:
    explicit TAtomicFile(const QString& targetPath);
    ~TAtomicFile();

    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    // False when the temporary file could not be created (missing or
    // read-only folder, full disk); nothing may be written then.
    bool isValid() const { return m_fd >= 0; }
    QString targetPath() const { return m_targetPath; }
    // The temporary file's path, for messages only: it keeps the target's
    // suffix.
    QString tempPath() const { return m_tempPath; }

    // A duplicate of the temporary file's descriptor (open for reading and
    // writing, sharing its offset), for a library that closes what it writes
    // to; the caller's to close. -1 when not valid.
    int duplicate() const;
    // A stdio stream over a duplicate, for libraries that write to a FILE*;
    // the caller's to close. Null when not valid.
    FILE* openStream() const;

    // Writes the whole temporary file from memory, every write checked (for
    // libraries that encode into memory). False on a short or failed write.
    bool write(const void* data, size_t size);

    // Flushes the temporary file to the disk and puts it in the target's
    // place, keeping what the target was besides its contents (see above).
    // On failure the temporary file is removed and the target stays as it was.
    bool commit();
    // Removes the temporary file (also done by the destructor unless committed).
    void discard();

    // Whether two paths name the same existing file: canonical paths (links
    // resolved) compared with the case sensitivity of this platform's file
    // systems. A path that does not exist yet is never the same file.
    static bool sameFile(const QString& a, const QString& b);

    // What a save over the file at a path meets: no file; one this user may
    // write; one that says no one writes it (no write permission for its
    // owner, or none at all), which the user may still choose to replace; or
    // another user's file this user may not write, which cannot be saved
    // over with its owner kept.
    enum class Replacing { NoFile, Writable, ReadOnly, OthersFile };
    static Replacing replacing(const QString& path);

    // Puts right what a save that did not finish left beside the file at a
    // path: an unfinished write into the file in place (marked beside any of
    // its names in that folder) is undone, its old contents written back
    // into the file itself (so that its other links show them too) from the
    // copy its mark names, once that copy is found whole and both were made
    // by a user who may write the file (others may put look-alikes into a
    // folder all may write in); then the hidden files of the file's saves that no one is
    // running any more are removed, and nothing else. Each step is said in
    // the log. Every reader of the file (TReadableFile) and every save over
    // it calls it first. False when an unfinished write stays (the old
    // contents could not be put back: the file is then left as it is).
    static bool recover(const QString& path);

    // The points between the steps of a save, where a test acts as another
    // process would (one that renames entries of a shared folder) or ends the
    // process as a crash would: the temporary file created; commit() begun;
    // the new file about to be renamed over the target; the target about to
    // be opened for writing in place; its mode lifted for that open; each
    // piece of the copy of its old contents; the copy flushed; the mark
    // written; the new contents about to go in; each piece of them written;
    // the file flushed; the mark removed.
    enum class Step {
        Created,
        Committing,
        Replacing,
        OpeningInPlace,
        ModeLifted,
        Keeping,
        Kept,
        Marked,
        WritingInPlace,
        Piece,
        Written,
        Unmarked
    };
    // Called at each step of every save in this process; empty for none.
    static void setStepHook(std::function<void(Step)> hook);

private:
    bool commitOver();
    bool writeInPlace();
    bool isOwnEntry(const QByteArray& name, int fd) const;
    void removeOwnEntry(const QByteArray& name, int fd) const;
    // The path of an entry of the target's folder that the system takes
    // (through /proc/self/fd when the folder's own path leaves no room).
    QByteArray entryPath(const QByteArray& name) const;

    QString m_targetPath;
    QString m_tempPath;
    QByteArray m_folder;     // the target's folder, local encoding
    QByteArray m_targetName; // the target's name in its folder
    QByteArray m_tempName;
    int m_folderFd = -1;
    // The temporary file, written through this descriptor alone, and locked
    // while this object owns it, so that no recover() takes it for a leftover.
    int m_fd = -1;
    bool m_committed = false;
};
