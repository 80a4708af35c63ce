#pragma once
#include <QObject>
#include <QTemporaryDir>

namespace vltest {
// The set-up object of QML test programs: once the application exists, the
// core library starts as the program starts it (resources, value types, the
// working colour space), with its folders in a temporary directory.
class QuickTestSetup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable();

private:
    QTemporaryDir m_dirs;
};
}
