#pragma once
#include "platform/abstractstringappender.h"
#include <QtCore/QFile>
#include <QtCore/QString>
#include <mutex>

// Appends formatted records to a text file (UTF-8), one write per record so
// that every line is on disk before the call returns. The file is opened on
// the first record; one that cannot be opened takes no lines.
class CORVANE_EXPORT FileAppender : public AbstractStringAppender
{
public:
    explicit FileAppender(const QString& fileName = QString());
    ~FileAppender() override;

    QString fileName() const;
    void setFileName(const QString& fileName);

protected:
    void append(const Logger::Record& record) override;
    // With the lock held: writes text to the current file, opening it first
    // when needed.
    void writeLocked(const QByteArray& text);
    // With the lock held: closes the file and takes a new name.
    void setFileNameLocked(const QString& fileName);
    const QString& fileNameLocked() const { return m_fileName; }

    mutable std::mutex m_mutex;

private:
    QFile m_file;
    QString m_fileName;
    bool m_openFailed = false;
};
