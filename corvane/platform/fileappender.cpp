/*
 * Writes each formatted record to a file that is opened when the first one arrives. One mutex
 * guards the file, its name and the failed-open flag; the methods ending in Locked expect the
 * caller to hold it.
 */
#include "platform/fileappender.h"

FileAppender::FileAppender(const QString& fileName) : m_fileName(fileName) {}

FileAppender::~FileAppender()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_file.close();
}

QString FileAppender::fileName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileName;
}

void FileAppender::setFileName(const QString& fileName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    setFileNameLocked(fileName);
}

void FileAppender::setFileNameLocked(const QString& fileName)
{
    m_file.close();
    m_fileName = fileName;
    // A new name earns a new attempt; setting the same name again is therefore also the way to
    // retry after a failed open.
    m_openFailed = false;
}

void FileAppender::append(const Logger::Record& record)
{
    // Formatted before the lock is taken, so threads queue only for the write itself.
    const QByteArray text = formattedString(record).toUtf8();
    std::lock_guard<std::mutex> lock(m_mutex);
    writeLocked(text);
}

void FileAppender::writeLocked(const QByteArray& text)
{
    if (!m_file.isOpen()) {
        // One attempt per name: a file that cannot be opened is not retried
        // for every record.
        if (m_fileName.isEmpty() || m_openFailed)
            return;
        m_file.setFileName(m_fileName);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            m_openFailed = true;
            return;
        }
    }
    m_file.write(text);
}
