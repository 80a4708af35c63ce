#pragma once
#include "corvane_global.h"
#include "imageio/imagereadfailure.h"
#include <QtCore/QString>
#include <string>

// An image file opened once for reading. Only a regular file is opened (a
// reader waits for ever on a pipe's writer, and a device has no end), and the
// check is made on the open descriptor itself. Every library that then reads
// the file opens it through openedName(), the descriptor's own name, so the
// path cannot be swapped for another file (a pipe) between the check and the
// read. The descriptor stays open as long as the object.
class CORVANE_EXPORT TReadableFile
{
public:
    explicit TReadableFile(const QString& path);
    ~TReadableFile();

    TReadableFile(const TReadableFile&) = delete;
    TReadableFile& operator=(const TReadableFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // The name given: its suffix picks the reader of the format.
    QString path() const { return m_path; }
    // None when open; otherwise why not, with the details in words.
    ImageReadFailure failure() const { return m_failure; }
    QString message() const { return m_message; }
    int descriptor() const { return m_fd; }
    // The size the open file had when it was checked.
    qint64 size() const { return m_size; }
    // "/proc/self/fd/N": the open file, for libraries that open files by name.
    std::string openedName() const { return m_openedName; }

private:
    QString m_path;
    int m_fd = -1;
    qint64 m_size = 0;
    std::string m_openedName;
    ImageReadFailure m_failure = ImageReadFailure::None;
    QString m_message;
};
