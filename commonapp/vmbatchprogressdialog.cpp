/*
 * Builds the dialog's widgets and turns a file count and an average time into the texts the user
 * reads. The average comes from the settings at construction and is multiplied by the files left
 * for each estimate. A new average is only kept in memory until the next setCount redraws the
 * estimate. For the last file the average has to arrive before the final count, or it is not
 * stored.
 */
#include "commonapp/vmbatchprogressdialog.h"
#include <QtCore/QDebug>
#include <QtCore/QSettings>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace {
const char* const kAverageKey = "Batch/AverageProcTime";
}

BatchProgressDialog::BatchProgressDialog(int total)
    : QDialog(nullptr)
    , m_total(total)
{
    // Must be read before the estimate label is built, since estimatedTimeText uses it. With
    // nothing stored, three files start at 300 seconds, shown as "5 mins 0 secs".
    m_average = QSettings().value(QLatin1String(kAverageKey), 100).toInt();

    m_completedLabel = new QLabel(tr("0/%1 Completed. ").arg(m_total), this);
    m_completedLabel->setObjectName(QStringLiteral("completedLabel"));
    m_estimateLabel = new QLabel(tr("Estimated Time: %1").arg(estimatedTimeText()), this);
    m_estimateLabel->setObjectName(QStringLiteral("estimateLabel"));
    m_processingLabel = new QLabel(tr("Processing ... "), this);
    m_processingLabel->setObjectName(QStringLiteral("processingLabel"));
    m_progressBar = new QProgressBar(this);
    m_progressBar->setMinimumWidth(360);
    m_progressBar->setRange(0, m_total);
    m_progressBar->setValue(0);
    m_abortButton = new QToolButton(this);
    m_abortButton->setObjectName(QStringLiteral("abortButton"));
    m_abortButton->setText(tr("Abort"));
    connect(m_abortButton, &QToolButton::clicked, this, &BatchProgressDialog::abort);

    auto* layout = new QVBoxLayout(this);
    layout->addSpacing(10);
    auto* counts = new QHBoxLayout;
    counts->addWidget(m_completedLabel);
    counts->addWidget(m_estimateLabel);
    counts->addStretch();
    layout->addLayout(counts);
    layout->addWidget(m_progressBar, 1);
    layout->addSpacing(10);
    layout->addWidget(m_processingLabel);
    layout->addSpacing(10);
    layout->addWidget(m_abortButton, 0, Qt::AlignRight);

    setWindowTitle(tr("Velmora Kasten Batch Processing Progress"));
    // With CustomizeWindowHint only the hints named here apply, so the title bar can minimize the
    // dialog but offers no close button.
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
}

void BatchProgressDialog::setCount(int count)
{
    qDebug() << "BatchProgressDialog::setCount(int count), count: " << count;
    m_completed = count;
    m_progressBar->setValue(count);
    m_completedLabel->setText(tr("%1/%2 Completed").arg(count).arg(m_total));
    m_estimateLabel->setText(tr("Estimated Time: %1").arg(estimatedTimeText()));
}

void BatchProgressDialog::setAverageProcTime(int seconds)
{
    m_average = seconds;
    // True while the last file is not yet counted: with 5 files, at m_completed 4. After
    // setCount(5) the test fails and nothing is stored.
    if (m_completed + 1 == m_total)
        QSettings().setValue(QLatin1String(kAverageKey), seconds);
}

QString BatchProgressDialog::estimatedTimeText() const
{
    // In 64 bits: a stored average can be anything another version wrote.
    const qint64 s = qint64(m_total - m_completed) * m_average;
    // Forty files left at 100 seconds give 4000 seconds: h 1, m 6, r 40, shown as "1 hr 6 mins 40
    // secs".
    const qint64 h = s / 3600, m = (s % 3600) / 60, r = s % 60;
    if (h >= 2)
        return tr("%1 hrs %2 mins %3 secs").arg(h).arg(m).arg(r);
    if (h == 1)
        return tr("1 hr %1 mins %2 secs").arg(m).arg(r);
    if (m > 0)
        return tr("%1 mins %2 secs").arg(m).arg(r);
    return tr("%1 secs").arg(r);
}

void BatchProgressDialog::setProcessingText(const QString& text)
{
    m_processingLabel->setText(text);
}

QString BatchProgressDialog::processingText() const
{
    return m_processingLabel->text();
}

void BatchProgressDialog::abort()
{
    qDebug() << "BatchProgressDialog::abort(), Abort clicked";
    // Never reset here, so the dialog serves one batch; disabling the button below keeps abort
    // from being clicked twice.
    m_aborted = true;
    m_processingLabel->setText(tr("Cancelling ..."));
    m_abortButton->setEnabled(false);
}
