#pragma once
#include "corvane_global.h"
#include "imageio/imagereadfailure.h"
#include <OpenImageIO/filesystem.h>
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Exiv2 {
class Image;
}

// An image file opened once for reading. Only a regular file is opened (a
// reader waits for ever on a pipe's writer, and a device has no end), and the
// check is made on the open descriptor itself. Every library that then reads
// the file reads that descriptor (newStream() for OpenImageIO, metadata() for
// Exiv2, the descriptor for libtiff), so the path cannot be swapped for
// another file (a pipe) between the check and the read. The descriptor stays
// open as long as the object. What a save of the file that did not finish
// left is put right before it is opened (TAtomicFile::recover).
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
    // "/proc/self/fd/N", the open file's own name, for the readers that open
    // files by name only (OpenImageIO's camera-raw reader). Empty where /proc
    // is not mounted (a chroot, some sandboxes): no name then leads to the
    // file checked.
    std::string openedName() const { return m_openedName; }

    // A stream over the open file from its first byte for OpenImageIO's
    // readers that take one (supports("ioproxy")), living as long as this
    // object. Streams move the descriptor's position: one is read at a time,
    // and every other reader of the descriptor reads at offsets of its own.
    OIIO::Filesystem::IOProxy* newStream() const;
    // A stream over `bytes` (a copy of the file made for a reader) in place of
    // the file's own, living as long as this object.
    OIIO::Filesystem::IOProxy* newStream(std::vector<std::uint8_t> bytes) const;
    // The open file as Exiv2 reads it, at offsets of its own (its metadata
    // not read yet); throws as Exiv2::ImageFactory::open does.
    std::unique_ptr<Exiv2::Image> metadata() const;
    // The whole file, read at offsets of its own; empty when it cannot be read.
    QByteArray readAll() const;

private:
    QString m_path;
    int m_fd = -1;
    qint64 m_size = 0;
    std::string m_openedName;
    ImageReadFailure m_failure = ImageReadFailure::None;
    QString m_message;
    mutable std::vector<std::unique_ptr<OIIO::Filesystem::IOProxy>> m_streams;
};
