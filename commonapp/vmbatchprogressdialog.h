#pragma once
#include <QtWidgets/QDialog>

class QLabel;
class QProgressBar;
class QToolButton;

// Shows a running batch: files done out of the total, a progress bar, the time
// left, the file in work and an Abort button. Abort only raises a flag that
// the batch manager reads before it sends the next file; the dialog stops
// nothing itself. The average seconds per file is kept across batches in
// "Batch/AverageProcTime" so that a new batch's first estimate rests on the
// last completed one.
class BatchProgressDialog : public QDialog
{
    Q_OBJECT
public:
    explicit BatchProgressDialog(int total);

    void setCount(int count);
    // Takes a new average for the estimate; stored when the batch's last file
    // is done, so an aborted batch never changes the stored value.
    void setAverageProcTime(int seconds);
    QString estimatedTimeText() const;
    bool isAborted() const { return m_aborted; }
    void setProcessingText(const QString& text);
    QString processingText() const;

    // Escape does not close the dialog: a batch ends through Abort or by
    // finishing, never by hiding its progress.
    void reject() override {}

private slots:
    void abort();

private:
    int m_total = 0;
    int m_completed = 0;
    int m_average = 100;
    bool m_aborted = false;
    QLabel* m_completedLabel = nullptr;
    QLabel* m_estimateLabel = nullptr;
    QLabel* m_processingLabel = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QToolButton* m_abortButton = nullptr;
};
