#pragma once
#include <QObject>
#include <QString>
#include <memory>

namespace vltest {

// An object made from QML text (for example "import Marnix 1.0\nTHistogram {}")
// by one engine kept for the whole program, so the modules next to the program
// load once. Null, with the engine's errors in error, when it cannot be made.
// Main thread only.
QObject* createQmlObject(const QString& qml, QString* error = nullptr);

template <class T>
std::unique_ptr<T> createQml(const QString& qml, QString* error = nullptr)
{
    return std::unique_ptr<T>(qobject_cast<T*>(createQmlObject(qml, error)));
}

}
