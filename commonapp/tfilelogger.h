#pragma once
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

// The switch for writing the program's log messages to files: while on, every
// message of the process goes to a main file, the QML console's messages (the
// "qml" category) to a second and those of "qt.network.ssl" to a third, all in
// "Logs" under the application's local data folder. The main file continues in
// a new file each month and keeps at most 30 of its files.
//
// One logging state serves the whole process: every TFileLogger object (the
// program's and those the interface makes) switches the same three files.
class TFileLogger : public QObject
{
    Q_OBJECT
public:
    explicit TFileLogger(QObject* parent = nullptr);

    Q_INVOKABLE void enableLogging();
    Q_INVOKABLE void disableLogging();

    // Whether the files receive messages now.
    static bool isLogging();
    // The three files (main, QML, network) made at the first switch-on; empty
    // before it.
    static QStringList logFiles();
    // "<local data folder>/Logs/<yyyy-MM-dd-hh-mm-s><kind>.vmlog", the folder
    // made when missing.
    static QString makeLogFileName(const QString& kind);
};
