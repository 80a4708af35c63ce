#pragma once
#include "corvane_global.h"
#include <QtCore/QByteArray>
#include <QtCore/QString>

// File names are bytes on Linux; Qt keeps them as text and turns them into
// bytes and back through the locale's codec. Its UTF-8 codec makes a byte that
// is not UTF-8 (a Latin-1 "caf\xe9.jpg") U+FFFD for good, so the name no
// longer opens its file, or opens another file named with that character.
//
// This pair decodes a name's bytes as UTF-8 and each byte that is not part of
// a valid UTF-8 sequence as a lone surrogate U+DC80..U+DCFF, which the encoder
// turns back into that byte: bytes -> text -> bytes gives the bytes again, and
// text of valid UTF-8 is the same as Qt's. Once installed as the locale's
// codec, every road of Qt's to the file system (QFile, QFileInfo, QDir and
// their listings, the command line, QProcess, QUrl's local files) keeps the
// bytes.
namespace FileNames {

// The text of a name's bytes.
CORVANE_EXPORT QString decode(const QByteArray& bytes);
// The bytes of a name's text; a surrogate the decoder never makes (a high one
// alone, or a low one below U+DC80) becomes '?', as in Qt's UTF-8.
CORVANE_EXPORT QByteArray encode(const QString& text);

// The text as the user is shown it: each byte kept as a lone surrogate written
// as \xHH ("caf\xE9.jpg"), which a window title, a box or the log can hold;
// any other text as it is.
CORVANE_EXPORT QString shown(const QString& text);

// Makes the pair the locale's codec when the locale's is UTF-8 (any other
// codec is left as it is); whether it is the locale's codec after the call.
// To be called before anything reads a file name, and before other threads run.
CORVANE_EXPORT bool install();

} // namespace FileNames
