#include "corvane.h"

QString Corvane::m_userDataFolder;
QString Corvane::m_appDataFolder;
QString Corvane::m_tgrcFolder;
QSize Corvane::m_screenSize;

void Corvane::setTgrcFolder(const QString& path)
{
    if (path != m_tgrcFolder)
        m_tgrcFolder = path;
}
