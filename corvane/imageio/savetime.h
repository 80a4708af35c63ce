#pragma once
#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtCore/QString>

// The time of a save as Exif, TIFF and PNG hold it ("2026:03:07 09:05:03"):
// ASCII digits whatever the user's locale, which QDateTime::toString(format)
// would follow (Persian or Arabic digits).
inline QString saveTimeText()
{
    return QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy:MM:dd hh:mm:ss"));
}
