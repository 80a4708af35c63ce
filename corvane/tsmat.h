#pragma once
#include "corvane_global.h"
#include "tuid.h"
#include <QtCore/QExplicitlySharedDataPointer>
#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtCore/QObject>
#include <QtCore/QPoint>
#include <QtCore/QPointF>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVariantMap>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <opencv2/core.hpp>

class QDebug;
class TSMatData;

// The CPU image passed around the whole system: an implicitly shared handle on
// one record holding the pixels and the image's metadata. Copies share the
// record; setters copy the record first (the pixels stay shared), so metadata
// changes never leak into other handles while pixel writes reach all of them.
class CORVANE_EXPORT TSMat
{
    Q_GADGET
    Q_PROPERTY(QSize size READ size)
    Q_PROPERTY(QPoint offset READ offset)
    Q_PROPERTY(float scale READ scale)
    Q_PROPERTY(uint uid READ uid)
    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(int ppi READ ppi)
    Q_PROPERTY(int channels READ channels)
    Q_PROPERTY(bool isRaw READ isRaw)
    Q_PROPERTY(ColorSpace colorSpace READ colorSpace)

public:
    enum ColorSpace { prophotoRGB = 0, sRGB = 1, None = 2 };
    Q_ENUM(ColorSpace)

    TSMat();
    TSMat(const cv::Mat& mat);
    TSMat(const TSMat& other);
    TSMat& operator=(const TSMat& other);
    virtual ~TSMat();

    // Same uid and size; the pixels are not compared.
    bool operator==(const TSMat& other) const;
    bool operator!=(const TSMat& other) const;

    const cv::Mat& mat() const;
    cv::Mat matClone() const;
    int type() const;
    int channels() const;
    QSize size() const;
    int width() const;
    int height() const;
    Q_INVOKABLE bool isEmpty() const;
    uint uid() const;
    float scale() const;
    QPoint offset() const;
    QString name() const;
    int ppi() const;
    bool isRaw() const;
    ColorSpace colorSpace() const;
    Q_INVOKABLE bool hasProperty(const QString& propertyName) const;
    Q_INVOKABLE QVariant property(const QString& propertyName) const;
    Q_INVOKABLE QVariantMap properties() const;
    int totalKB() const;

    void setUid(uint uid);
    void setScale(float scale);
    void setOffset(const QPoint& offset);
    void setName(const QString& name);
    void setProperty(const QString& key, const QVariant& value);
    void setProperties(const QVariantMap& properties);
    void setIsRaw(bool isRaw);
    void setColorSpace(ColorSpace colorSpace);
    void setPpi(int ppi);
    Q_INVOKABLE void updatePpi(int ppi);

    // Write into the shared record: every handle sharing it sees the change.
    Q_INVOKABLE void updateProperty(const QString& propertyName, const QVariant& value) const;
    // Renames the image and points "fullPath" at the new name in the same folder.
    Q_INVOKABLE void updateName(const QString& newName) const;

    Q_INVOKABLE TSMat crop(QRect cropROI = QRect(), bool clipInside = true) const;
    Q_INVOKABLE TSMat resize(double scale, int width = 0, int height = 0) const;
    Q_INVOKABLE TSMat rotate(int rot) const;
    TSMat trueRotate(int angle) const;
    TSMat flip(bool horizontal, bool vertical) const;
    Q_INVOKABLE TSMat clone(bool shadowCopyImage = true) const;
    // Inclusive corners; the rectangle must lie inside the image.
    cv::Mat getRoi(const QRect& roi) const;
    // Writes m into the shared pixels at p; the block must lie inside the image.
    bool setRoi(const cv::Mat& m, const QPoint& p) const;
    Q_INVOKABLE QColor value(const QPointF& normalizedXY) const;
    QImage qImage(bool checker) const;
    void copyMetaDataFrom(const TSMat& other, bool withUid);

    // Debugging aid, silent unless VL_DEBUG_DIR names a folder (files) or
    // VL_DEBUG_WINDOW=1 allows windows (see debugoutput.h).
    Q_INVOKABLE void imshow(QString name, bool displayInWin = true) const;

private:
    void detach();
    QExplicitlySharedDataPointer<TSMatData> d;
};

Q_DECLARE_METATYPE(TSMat)

CORVANE_EXPORT QDebug operator<<(QDebug dbg, const TSMat& m);

// A list of images with a current position, for stepping back and forth.
class CORVANE_EXPORT TSMatList
{
public:
    struct Data
    {
        TSMat mat;
        QString name;
    };

    int count() const { return m_list.count(); }
    void setCurrentIndex(int i) { m_currentIndex = i; }
    int currentIndex() const { return m_currentIndex; }
    const Data& at(int i) const { return m_list.at(i); }
    bool hasPrev() const { return m_currentIndex > 0; }
    bool hasNext() const { return m_currentIndex < m_list.count() - 1; }
    void prev();
    void next();
    // Drops every entry after the current one, then appends.
    void push(const Data& d);
    void append(const Data& d);
    void remove(int i);
    void clear();

private:
    int m_currentIndex = -1;
    QList<Data> m_list;
};
