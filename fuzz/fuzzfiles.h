#pragma once
// Shared by the harnesses whose parser reads a file by path.
#include "fuzzinput.h"
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <cstddef>
#include <cstdint>

namespace vlfuzz {

// The parsers warn on every damaged input: silenced, or the fuzzer's own report drowns.
inline void quietMessages()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

// Writes the input as <name> in the harness's scratch folder; an empty path
// when that fails (the input is then skipped).
inline QString writeInput(const QString& name, const uint8_t* data, size_t size)
{
    static QTemporaryDir* dir = new QTemporaryDir(QDir::tempPath() + "/vl-fuzz-XXXXXX");
    if (!dir->isValid())
        return QString();
    const QString path = dir->filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || f.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        return QString();
    return path;
}

// Writes an image input (fuzzinput.h) as <stem>.<the suffix its byte 0
// picks>; an empty path when it is shorter than its header or not written.
inline QString writeImageInput(const QString& stem, const uint8_t* data, size_t size)
{
    if (size < kHeader)
        return QString();
    return writeInput(stem + QLatin1Char('.') + QLatin1String(kSuffixes[data[0] % kSuffixCount]), data + kHeader,
                      size - kHeader);
}

} // namespace vlfuzz
