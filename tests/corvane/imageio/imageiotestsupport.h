#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace iotest {
// The bytes of one of the library's ICC resources (":/corvane/imageio/iccs/<name>").
QByteArray iccResource(const QString& name);
// Makes the ProPhoto resource the working profile, as the library's start-up does.
void useProPhotoWorkingSpace();
}
