/*
 * Converts the archives under a folder, leaving the work to the TGLWEIGHTS constructor.
 */
#include "nn/weightbatch.h"
#include "nn/tglweights.h"
#include <QtCore/QDebug>
#include <QtCore/QDirIterator>
#include <QtCore/QStringList>

void WEIGHTbatch::npz2bin(QString folder)
{
    // The list is completed first, because converting writes new files into the folders being
    // walked.
    QStringList archives;
    QDirIterator it(folder, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String(".npz")))
            archives << path;
    }
    for (const QString& path : archives) {
        TGLWEIGHTS w(path);
        qDebug() << "Converting: " << path;
        w.print();
    }
}
