/*
 * Marks text by its type alone: the class adds no data to QString, and the text it holds is plain,
 * since no constructor encodes or decodes base64.
 */
#pragma once
#include "corvane_global.h"
#include <QtCore/QByteArray>
#include <QtCore/QMetaType>
#include <QtCore/QString>

// A string that the JSON form stores base64-encoded; otherwise a QString.
class CORVANE_EXPORT TStringBase64 : public QString
{
public:
    TStringBase64() = default;
    TStringBase64(const QChar* unicode, int size) : QString(unicode, size) {}
    TStringBase64(QChar c) : QString(c) {}
    TStringBase64(int size, QChar c) : QString(size, c) {}
    TStringBase64(QLatin1String latin1) : QString(latin1) {}
    TStringBase64(const QString& other) : QString(other) {}
    TStringBase64(QString&& other) noexcept : QString(std::move(other)) {}
    // The bytes are read as UTF-8, as in the QByteArray overload.
    TStringBase64(const char* text) : QString(QString::fromUtf8(text)) {}
    TStringBase64(const QByteArray& bytes) : QString(QString::fromUtf8(bytes)) {}
    TStringBase64(const TStringBase64& other) = default;
    TStringBase64(TStringBase64&& other) noexcept = default;
    TStringBase64& operator=(const TStringBase64& other) = default;
    TStringBase64& operator=(TStringBase64&& other) noexcept = default;
    ~TStringBase64() = default;
};

// Lets a QVariant hold this type itself, so the mark survives where a plain QString would lose it.
Q_DECLARE_METATYPE(TStringBase64)
