#pragma once
#include <QByteArray>
#include <QString>

namespace vltest {
// The project root (tests run with it as their working directory).
QString sourceDir();
// The shared test photographs, read-only.
QString photosDir();
QString photo(const QString& name);
// Writes bytes to a new or truncated file; false when any part fails.
bool writeFile(const QString& path, const QByteArray& bytes);
}
