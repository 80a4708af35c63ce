/*
 * Keeps the open projects in two parallel lists, the project references and their info maps, where
 * one index names the same row in both. Creating a project grows both lists inside one insert
 * bracket, and deleting shrinks both inside one remove bracket. The current row changes through
 * setCurrentIndex, which passes the matching project, or the list's own one, on to setTeffectPtr.
 * Thumbnails come back from a project by signal and are stored in the info map of its row, after
 * which the views are told.
 */
#include "teffectlist.h"
#include "teffectproject.h"
#include "timpserver.h"
#include "timpserverthread.h"
#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace {
const QString kThumbnail = QStringLiteral("thumbnail");
const QString kFullPath = QStringLiteral("fullPath");
const QString kProcCount = QStringLiteral("procCount");
const QString kName = QStringLiteral("name");
}

TEffectList::TEffectList(QObject* parent) : QAbstractListModel(parent)
{
    auto* own = new TEffectProject(nullptr);
    m_own = TEffectPtr(own);
    m_current = m_own;
}

TEffectList::~TEffectList()
{
    // A reference reads null once its project was destroyed elsewhere, and deleting null does
    // nothing, so no entry needs a check.
    for (const TEffectPtr& p : m_projects + m_leaving)
        delete p.ptr();
    delete m_own.ptr();
}

int TEffectList::rowCount(const QModelIndex& parent) const
{
    // Rows have no children: a view asking for a row's own rows gets none.
    return parent.isValid() ? 0 : m_projects.size();
}

QVariant TEffectList::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    // An invalid index has row -1 and ends here as well, giving the view an empty QVariant.
    if (row < 0 || row >= m_infos.size())
        return QVariant();
    const QVariantMap info = m_infos.at(row).toMap();
    switch (role) {
    case ThumbnailRole:
        return info.value(kThumbnail);
    case FullPathRole:
        return info.value(kFullPath);
    case ProcCountRole:
        return info.value(kProcCount);
    case NameRole:
        return info.value(kName);
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> TEffectList::roleNames() const
{
    return {{ThumbnailRole, "thumbnail"}, {FullPathRole, "fullPath"}, {ProcCountRole, "procCount"}, {NameRole, "name"}};
}

TSMat TEffectList::genThumbnail(const TSMat& in) const
{
    if (in.isEmpty())
        return TSMat();
    const cv::Mat& m = in.mat();
    // The tighter side decides the scale: with the default 300 x 260, a 6000 x 4000 image gives
    // min(0.065, 0.05) = 0.05 and a thumbnail of 300 x 200.
    float s = std::min(float(m_thumbnailSize.height()) / (float(m.rows) + 1e-5f),
                       float(m_thumbnailSize.width()) / (float(m.cols) + 1e-5f));
    if (s > 1.0f)
        s = 1.0f;
    // Truncation could leave a very long strip without any height, which cv::resize rejects: 10000
    // x 10 scales by 0.03, and 10 * 0.03 = 0.3 becomes 0, raised here to 1.
    const int w = std::max(1, int(float(m.cols) * s));
    const int h = std::max(1, int(float(m.rows) * s));
    cv::Mat small;
    cv::resize(m, small, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    // Eight bits per channel whatever the depth: a 16-bit working image is
    // scaled down, an 8-bit canvas kept as it is (scaling it would turn it black).
    const double factor = small.depth() == CV_16U ? 1.0 / 256.0 : small.depth() == CV_8U ? 1.0 : 255.0;
    cv::Mat thumb;
    // convertTo rounds and saturates, so the brightest 16-bit value, 65535 / 256 = 255.996, ends
    // at 255 and does not wrap to 0.
    small.convertTo(thumb, CV_MAKETYPE(CV_8U, small.channels()), factor);
    TSMat result(thumb);
    // updateProcedThumbnail compares this uid, together with the size, to tell whether a thumbnail
    // is already stored.
    result.setUid(in.uid());
    return result;
}

// The caller must have opened the insert bracket first, since the row count grows in here.
void TEffectList::appendProject(TEffect* project, const QVariantMap& info)
{
    connect(project, &TEffect::previewThumbChanged, this, &TEffectList::updateProcedThumbnail);
    m_projects.append(TEffectPtr(project));
    m_infos.append(info);
}

void TEffectList::newTEffect(QSize canvasSize, QColor canvasColor)
{
    const int n = rowCount();
    beginInsertRows(QModelIndex(), n, n);
    auto* project = new TEffectProject(nullptr);
    project->setUseBlockProcessing(true);
    project->setCanvasSize(canvasSize);
    project->setCanvasColor(canvasColor);
    // The thumbnail is taken from the project's input, so the canvas size and colour are set
    // beforehand.
    appendProject(project, {{kThumbnail, QVariant::fromValue(genThumbnail(project->input()))},
                            {kFullPath, QString()},
                            {kProcCount, -1},
                            {kName, QString()}});
    endInsertRows();
    if (rowCount() == 1)
        setCurrentIndex(0);
}

void TEffectList::newTEffect(TSMat inImage)
{
    const int n = rowCount();
    beginInsertRows(QModelIndex(), n, n);
    auto* project = new TEffectProject(nullptr);
    project->setUseBlockProcessing(false);
    // An image without this property gets -1, so a count of 0 stays distinct from an unknown one.
    const QVariant count = inImage.property(kProcCount);
    appendProject(project, {{kThumbnail, QVariant::fromValue(genThumbnail(inImage))},
                            {kFullPath, inImage.property(kFullPath).toString()},
                            {kProcCount, inImage.hasProperty(kProcCount) ? count.toInt() : -1},
                            {kName, inImage.name()}});
    endInsertRows();
    // The input is set only after the row is complete, so a preview thumbnail it triggers finds
    // its row and dataChanged stays outside the insert bracket.
    project->setInput(inImage);
    if (rowCount() == 1)
        setCurrentIndex(0);
}

bool TEffectList::deleteTEffect(int index)
{
    if (index < 0 || index >= rowCount())
        return false;
    beginRemoveRows(QModelIndex(), index, index);
    // Both lists lose the row before the views hear of it: a view reads the
    // remaining rows' roles inside rowsRemoved.
    const TEffectPtr project = m_projects.takeAt(index);
    m_infos.removeAt(index);
    // A project destroyed elsewhere has nothing left to finish.
    if (TEffect* effect = project.ptr()) {
        m_leaving.append(project);
        // Connected before prepareToDelete runs, so that a readyToDelete sent during that call is
        // not missed.
        connect(effect, &TEffect::readyToDelete, this, &TEffectList::TEffectReadyToDelete);
        effect->prepareToDelete();
    }
    endRemoveRows();
    // With row 3 current, deleting row 1 moves the index to 2 and keeps the same project. Deleting
    // the current row picks the one that takes its place, or the new last row; deleting the only
    // row gives min(0, -1) = -1, which selects the list's own project.
    if (index < m_currentIndex)
        setCurrentIndex(m_currentIndex - 1);
    else if (index == m_currentIndex)
        setCurrentIndex(std::min(index, rowCount() - 1));
    return true;
}

void TEffectList::TEffectReadyToDelete(TEffect* effectPtr)
{
    if (!effectPtr)
        return;
    // The entry is removed while the project still exists, because entries are matched by the
    // pointer they hold, and that reads null after the delete.
    m_leaving.removeAll(TEffectPtr(effectPtr));
    delete effectPtr;
}

void TEffectList::setCurrentIndex(int index)
{
    if (index != m_currentIndex) {
        m_currentIndex = index;
        emit currentIndexChanged(index);
    }
    // This runs even when the index stays the same: after the current row is deleted, its number
    // can already belong to the next project.
    setTeffectPtr(index >= 0 && index < rowCount() ? m_projects.at(index) : m_own);
}

void TEffectList::setTeffectPtr(const TEffectPtr& p)
{
    if (p.ptr() == m_current.ptr())
        return;
    // Requests still queued for the project being left are dropped; the reference is null if that
    // project is already gone.
    if (TEffect* current = m_current.ptr())
        current->clearProcQueue();
    // The GPU results of the project left are of no use to the next one.
    if (TImpServerThread* thread = TImpServer::impThread())
        QMetaObject::invokeMethod(thread, "clearFboCache", Qt::QueuedConnection);
    m_current = p;
    emit teffectPtrChanged(p);
}

void TEffectList::updateProcedThumbnail(TSMat thumbnail)
{
    // sender() is set only while a signal is being delivered, so a direct call of this slot does
    // nothing.
    auto* effect = qobject_cast<TEffect*>(sender());
    if (!effect)
        return;
    // The row is searched afresh each time because deletions shift the numbers. A project already
    // taken out of the rows matches none, and its late thumbnail is ignored.
    for (int row = 0; row < m_projects.size(); ++row) {
        if (m_projects.at(row).ptr() != effect)
            continue;
        QVariantMap info = m_infos.at(row).toMap();
        if (!info.contains(kThumbnail))
            return;
        const TSMat stored = info.value(kThumbnail).value<TSMat>();
        if (stored.uid() == thumbnail.uid() && stored.width() == thumbnail.width()
            && stored.height() == thumbnail.height())
            return;
        info.insert(kThumbnail, QVariant::fromValue(thumbnail));
        // info is a copy of the stored map, so the change counts only once it is written back.
        m_infos[row] = info;
        // The empty role list tells views that any role may have changed.
        emit dataChanged(index(row, 0), index(row, 0), {});
        return;
    }
}

void TEffectList::setThumbnailSize(QSize size)
{
    if (size == m_thumbnailSize)
        return;
    // Thumbnails already stored keep their old size; the new one applies from the next
    // genThumbnail call.
    m_thumbnailSize = size;
    emit thumbnailSizeChanged(size);
}

QVariantMap TEffectList::teffectInfo(int row) const
{
    return row >= 0 && row < m_infos.size() ? m_infos.at(row).toMap() : QVariantMap();
}

TEffectPtr TEffectList::getTEffectPtr(int index) const
{
    // A row out of range gives a null reference here, whereas setCurrentIndex falls back to the
    // list's own project.
    return index >= 0 && index < m_projects.size() ? m_projects.at(index) : TEffectPtr();
}
