#pragma once
#include "corvane_global.h"
#include <QtCore/QCache>
#include <QtCore/QMutex>
#include <QtCore/QString>
#include <QtCore/QVariant>

class ESTexture;
class TSFbo;
class TSMat;

// One process-wide least-recently-used cache in main memory, costed in KB, so
// workers can skip stages whose inputs did not change. Safe from any thread;
// the GPU overloads need the processing context current.
class CORVANE_EXPORT CacheRAM
{
public:
    static void set(const QString& key, const QVariant& value, int cost);
    static QVariant get(const QString& key);
    static void remove(const QString& key);
    static void clear();
    static void setMax(int kb);

    static void set(const QString& key, const TSMat& image);
    static TSMat getTSMat(const QString& key);
    static void set(const QString& key, TSFbo& image);
    static TSFbo getFbo(const QString& key);
    static void set(const QString& key, ESTexture& texture);
    static ESTexture getTexture(const QString& key);

    static QCache<QString, QVariant> g_ramCache;
    static QMutex g_mutex;
};
