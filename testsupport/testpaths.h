#pragma once
#include <QString>

namespace vltest {
// The project root (tests run with it as their working directory).
QString sourceDir();
// The shared test photographs, read-only.
QString photosDir();
QString photo(const QString& name);
}
