#pragma once
#include "corvane_global.h"
#include "teffect.h"
#include "tsmat.h"
#include <QtCore/QAbstractListModel>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QSize>
#include <QtCore/QVariantList>
#include <QtGui/QColor>

// The list model of the open photo projects: one TEffectProject per opened
// image or blank canvas, each with an info map (thumbnail, file path,
// processing count, name) shown through the roles. It owns its projects and
// names the current one (teffectPtr); while no row is current that is the
// list's own project, which is no row. A deleted row's project lives on until
// its running request ends. GUI thread only.
class CORVANE_EXPORT TEffectList : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex NOTIFY currentIndexChanged)
    Q_PROPERTY(TEffectPtr teffectPtr READ teffectPtr NOTIFY teffectPtrChanged)
    Q_PROPERTY(QSize thumbnailSize READ thumbnailSize WRITE setThumbnailSize NOTIFY thumbnailSizeChanged)

public:
    enum Roles { ThumbnailRole = Qt::UserRole + 1, FullPathRole, ProcCountRole, NameRole };

    explicit TEffectList(QObject* parent = nullptr);
    ~TEffectList() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int currentIndex() const { return m_currentIndex; }
    TEffectPtr teffectPtr() const { return m_current; }
    QSize thumbnailSize() const { return m_thumbnailSize; }

    // A thumbnail of the image fitted into thumbnailSize (never enlarged), 8
    // bits per channel, carrying the image's uid.
    TSMat genThumbnail(const TSMat& in) const;

public slots:
    // A blank canvas project (8-bit RGBA of that size and colour), processed
    // by blocks; becomes current when it is the only row.
    void newTEffect(QSize canvasSize, QColor canvasColor = QColor(0, 0, 0, 0));
    // A project for an opened image; becomes current when it is the only row.
    void newTEffect(TSMat inImage);
    // Removes the row; its project is deleted once no request of it runs.
    // False, with nothing changed, for a row out of range.
    bool deleteTEffect(int index);
    void setCurrentIndex(int index);
    void setThumbnailSize(QSize size);
    QVariantMap teffectInfo(int row) const;
    TEffectPtr getTEffectPtr(int index) const;
    void TEffectReadyToDelete(TEffect* effectPtr);

signals:
    void currentIndexChanged(int currentIndex);
    void teffectPtrChanged(TEffectPtr teffectPtr);
    void thumbnailSizeChanged(QSize thumbnailSize);

private slots:
    void updateProcedThumbnail(TSMat thumbnail);

private:
    void setTeffectPtr(const TEffectPtr& p);
    void appendProject(TEffect* project, const QVariantMap& info);

    int m_currentIndex = -1;
    QList<TEffectPtr> m_projects;
    QVariantList m_infos;
    TEffectPtr m_current;
    TEffectPtr m_own;
    QSize m_thumbnailSize{300, 260};
    // Removed rows whose projects wait for their running request to end; the
    // list deletes any still waiting when it goes.
    QList<TEffectPtr> m_leaving;
};
