#pragma once
#include "corvane_global.h"
#include <QtCore/QPoint>
#include <QtCore/QPointF>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>
#include <QtCore/QVariantMap>
#include <atomic>

class QColor;
class TResource;
class TStringBase64;

// Process-wide ids for images, effects, workers and views, plus the 32-bit keys
// of the result caches. Uid 0 is never issued and means "empty" or "none".
// Threads: any; new uids are atomic and the hasher table is locked (hashers register at load time).
class CORVANE_EXPORT TUid
{
public:
    TUid();
    TUid(const TUid& other) = default;
    TUid& operator=(const TUid& other) = default;
    virtual ~TUid();

    uint uid() const { return m_uid; }
    void set(uint uid) { m_uid = uid; }
    // Takes a new uid, exactly as the constructor does.
    void update();

    // A new random UUID without braces (36 characters, 8-4-4-4-12).
    static QString jsonGuid();

    // The base rule every key is built from. Keys outlive the process (the
    // graphics probe stores one in the settings), so the formulas never change.
    static uint hash(uint a, uint s);
    static uint hash(long a, uint s);
    static uint hash(void* p, uint s);
    static uint hash(uint a, uint b, uint c);
    static uint hash(bool b, uint s);
    static uint hash(float f, uint s);
    static uint hash(const QString& text, uint s);
    static uint hash(const QColor& c, uint s);
    static uint hash(const QSize& z, uint s);
    static uint hash(const QPoint& p, uint s);
    static uint hash(const QRect& r, uint s);
    static uint hash(const QSizeF& z, uint s);
    static uint hash(const QPointF& p, uint s);
    static uint hash(QSize z, float f, uint s);
    static uint hash(QRect r, float f, uint s);
    static uint hash(const TResource& r, uint s);
    static uint hash(const TStringBase64& t, uint s);
    static uint hash(const QVariant& v);
    static uint hash(const QStringList& keys, const QVariantMap& map, uint s);

    // Hashers for value types that live above this file (images, resources):
    // each type registers one under its metatype id when it registers itself.
    using VariantHasher = uint (*)(const QVariant&);
    static void registerVariantHasher(int metaTypeId, VariantHasher hasher);

    // The one counter of the process; the next uid is one above its value.
    static std::atomic<uint> m_globalUid;

private:
    static uint next();
    uint m_uid;
};
