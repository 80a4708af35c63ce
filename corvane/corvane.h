#pragma once
#include "corvane_global.h"
#include <QtCore/QSize>
#include <QtCore/QString>

// The core library's process-wide folders and screen size, set by the program
// at start and read by the parts that find their files there.
class CORVANE_EXPORT Corvane
{
public:
    static const QString& userDataFolder() { return m_userDataFolder; }
    static const QString& appDataFolder() { return m_appDataFolder; }
    // The model cache folder "tgrc": network weights, models and resource descriptions.
    static const QString& tgrcFolder() { return m_tgrcFolder; }
    // Replaces the model cache folder when the user moves it.
    static void setTgrcFolder(const QString& path);

    static const QSize& screenSize() { return m_screenSize; }
    static void setScreenSize(QSize size) { m_screenSize = size; }

    static QString m_userDataFolder;
    static QString m_appDataFolder;
    static QString m_tgrcFolder;
    // Invalid (-1 x -1) until the program writes it.
    static QSize m_screenSize;
};
