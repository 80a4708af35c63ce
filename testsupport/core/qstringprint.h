#pragma once
#include <QtCore/QString>
#include <ostream>

// Readable QString values in assertion messages. One definition for every
// test program: a program whose own copy met the one of a support library
// linked twice in a batched build.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
