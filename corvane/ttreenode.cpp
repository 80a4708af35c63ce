/*
 * Keeps a tree of nodes with parameters and shows it to Qt views as a one-column item model. A
 * node holds its children twice, as QObject children for ownership and in m_children for order,
 * and the two must agree. Structural edits happen on the nodes: they announce the rows to the
 * model found through the root, change the list, then signal the change; the model's own row
 * methods call back into the nodes. While m_inReset is set, row notices are left out because the
 * surrounding reset covers them. State and presets are nested maps applied level by level, reusing
 * a child where its class matches.
 */
#include "ttreenode.h"
#include "effectrequestkeys.h"
#include "teffect.h"
#include "tefactory.h"
#include "timpserver.h"
#include "timpserverthread.h"
#include <QtCore/QDebug>

// ---------------------------------------------------------------- TTreeNodePtr

TTreeNodePtr::TTreeNodePtr(TTreeNode* node) : m_ref(node), m_node(node) {}

// The stored address is given out only while m_ref is not null, so callers must be ready for a
// null result.
TTreeNode* TTreeNodePtr::ptr() const
{
    return m_ref.isNull() ? nullptr : m_node;
}

// ------------------------------------------------------------------- TTreeNode

TTreeNode::TTreeNode(const QString& className, int version, TTreeNode* parent)
    : TEBase(className, version, parent)
{
    defineParam(TreeKey::text, QString(), true);
    defineParam(TreeKey::enabled, true, true);
    defineParam(TreeKey::inputType, int(INPUT_SERIAL), true);
    m_stateData.insert(TreeKey::thumbnailViewerUid, uint(0));
    m_stateData.insert(TreeKey::thumbnailSize, QSize(48, 34));
    m_stateData.insert(TreeKey::thumbnailListViewerUid, uint(0));
    m_stateData.insert(QStringLiteral("thumbnailListSize"), QSize(48, 34));
    // Queued, so the slot runs later in the event loop of the thread the receiver belongs to, and
    // the emitting destructor does not wait for it. Without a thread object there is no connection
    // and the signal goes nowhere.
    if (TImpServerThread* thread = TImpServer::impThread())
        connect(this, &TTreeNode::deleteWorker, thread, &TImpServerThread::deleteTEWorker, Qt::QueuedConnection);
    // Direct, so the model has been told of a parameter change before the emit returns.
    connect(this, &TEBase::paramsChanged, this, &TTreeNode::childParamsChanged, Qt::DirectConnection);
    defineParam(QStringLiteral("gui_nodePresetName"), QString(), false);
}

TTreeNode::~TTreeNode()
{
    unregister();
    // The signal carries the uid rather than a pointer, because this node is gone by the time the
    // queued slot runs.
    emit deleteWorker(uid());
    // The children go with the QObject base; nothing may reach them through
    // the list meanwhile.
    m_children.clear();
}

void TTreeNode::settext(const QString& v)
{
    setParamAndNotify(TreeKey::text, v, &TTreeNode::textChanged);
}

void TTreeNode::setenabled(bool v)
{
    setParamAndNotify(TreeKey::enabled, v, &TTreeNode::enabledChanged);
}

void TTreeNode::setinputType(int v)
{
    setParamAndNotify(TreeKey::inputType, v, &TTreeNode::inputTypeChanged);
}

void TTreeNode::setgui_nodePresetName(const QString& v)
{
    setParamAndNotify(QStringLiteral("gui_nodePresetName"), v, &TTreeNode::gui_nodePresetNameChanged);
}

void TTreeNode::setStateUInt(const QString& key, uint value, void (TTreeNode::*changed)(uint))
{
    // A missing key also reads as 0, so contains() is needed for a first 0 to be stored and
    // signalled.
    if (m_stateData.value(key).toUInt() == value && m_stateData.contains(key))
        return;
    m_stateData.insert(key, value);
    emit(this->*changed)(value);
}

void TTreeNode::setStateSize(const QString& key, const QSize& value, void (TTreeNode::*changed)(QSize))
{
    const QVariant stored = m_stateData.value(key);
    // A missing value, or one of another type, counts as the invalid QSize(). Any other size
    // therefore replaces it, while setting QSize() on a missing key does nothing.
    const QSize s = stored.type() == QVariant::Size ? stored.toSize() : QSize();
    if (s == value)
        return;
    m_stateData.insert(key, value);
    emit(this->*changed)(value);
}

void TTreeNode::setThumbnailViewerUid(uint uid)
{
    setStateUInt(TreeKey::thumbnailViewerUid, uid, &TTreeNode::thumbnailViewerUidChanged);
}

void TTreeNode::setThumbnailSize(QSize size)
{
    setStateSize(TreeKey::thumbnailSize, size, &TTreeNode::thumbnailSizeChanged);
}

void TTreeNode::setThumbnailListViewerUid(uint uid)
{
    setStateUInt(TreeKey::thumbnailListViewerUid, uid, &TTreeNode::thumbnailListViewerUidChanged);
}

void TTreeNode::setThumbnailListSize(QSize size)
{
    setStateSize(QStringLiteral("thumbnailListSize"), size, &TTreeNode::thumbnailListSizeChanged);
}

TTreeNode* TTreeNode::parent() const
{
    // Null both without a parent and when the parent is not a TTreeNode; root() takes either as
    // the top of the tree.
    return qobject_cast<TTreeNode*>(QObject::parent());
}

TTreeNode* TTreeNode::child(int number) const
{
    return number >= 0 && number < m_children.size() ? m_children.at(number) : nullptr;
}

QVariantList TTreeNode::children() const
{
    QVariantList list;
    for (TTreeNode* c : m_children)
        list.append(QVariant::fromValue(c));
    return list;
}

int TTreeNode::positionWithSibling() const
{
    TTreeNode* p = parent();
    // A node without a parent gives 0. A node that has a parent but is not in its list, as just
    // after takeChild(), gives -1.
    return p ? p->m_children.indexOf(const_cast<TTreeNode*>(this)) : 0;
}

TTreeNode* TTreeNode::root() const
{
    const TTreeNode* n = this;
    while (TTreeNode* p = n->parent())
        n = p;
    return const_cast<TTreeNode*>(n);
}

void TTreeNode::setModel(TTreeModel* model)
{
    // The pointer is kept at the root only and looked up from there, so a subtree that is inserted
    // or moved needs no update of its own.
    root()->m_model = model;
}

TTreeModel* TTreeNode::model() const
{
    return root()->m_model;
}

QModelIndex TTreeNode::modelIndex() const
{
    TTreeModel* m = model();
    return m ? m->getIndex(const_cast<TTreeNode*>(this)) : QModelIndex();
}

// Must run before the list changes, and endInsert() after it; first and last are both inclusive.
// For the root, modelIndex() is the invalid index, which Qt reads as the top level. m_inReset must
// not change between the two calls, or the begin and end notices no longer pair up.
void TTreeNode::beginInsert(int first, int last)
{
    TTreeModel* m = model();
    if (m && !m->m_inReset)
        m->beginInsertRows(modelIndex(), first, last);
}

void TTreeNode::endInsert()
{
    TTreeModel* m = model();
    if (m && !m->m_inReset)
        m->endInsertRows();
}

void TTreeNode::beginRemove(int first, int last)
{
    TTreeModel* m = model();
    if (m && !m->m_inReset)
        m->beginRemoveRows(modelIndex(), first, last);
}

void TTreeNode::endRemove()
{
    TTreeModel* m = model();
    if (m && !m->m_inReset)
        m->endRemoveRows();
}

// Signals the children whose place now holds another uid than at the last call. Going from uids 7,
// 9 to 4, 7, 9 signals all three; dropping the last child signals none.
void TTreeNode::updateChildrenSiblingChange()
{
    QList<uint> uids;
    uids.reserve(m_children.size());
    for (TTreeNode* c : qAsConst(m_children))
        uids.append(c->uid());
    for (int i = 0; i < uids.size(); ++i) {
        if (i < m_childrenUids.size() && m_childrenUids.at(i) == uids.at(i))
            continue;
        emit m_children.at(i)->positionWithSiblingChanged(i);
    }
    m_childrenUids = uids;
}

// Callers run this after endInsert() or endRemove(), so slots that read the model find the rows
// already settled.
void TTreeNode::childListChanged(bool notifyParams)
{
    emit childrenChanged(children());
    updateChildrenSiblingChange();
    if (notifyParams)
        childParamsChanged();
}

bool TTreeNode::insertChild(int position, QString className)
{
    if (position < 0 || position > m_children.size())
        return false;
    TEBase* object = TEFactory::create(className, this);
    auto* node = qobject_cast<TTreeNode*>(object);
    if (!node) {
        qWarning() << "insert node failed: " << className << position << this->className();
        // The factory may have built an object that is not a tree node; it is deleted here because
        // nothing else takes it over. Deleting null does nothing.
        delete object;
        return false;
    }
    return insertChild(position, node);
}

bool TTreeNode::insertChild(int position, TTreeNode* node)
{
    if (!node || position < 0 || position > m_children.size())
        return false;
    beginInsert(position, position);
    // The parent is set before the rows are announced as inserted, because views may then ask the
    // model for the new node's parent. A node coming from another parent must first leave that
    // list through takeChild(), since setParent() changes only the QObject link.
    node->setParent(this);
    m_children.insert(position, node);
    endInsert();
    childListChanged(true);
    return true;
}

bool TTreeNode::removeChild(int position)
{
    if (position < 0 || position >= m_children.size())
        return false;
    beginRemove(position, position);
    TTreeNode* c = m_children.takeAt(position);
    // The child leaves the list at once but lives until the event loop deletes it, so code further
    // up the call stack that still uses it does not lose it midway.
    c->deleteLater();
    endRemove();
    childListChanged(true);
    return true;
}

// Hands out the child without deleting it. It keeps this node as its QObject parent until
// insertChild() elsewhere changes that, and would be deleted along with this node until then. The
// parameter notice is left to that later insert.
TTreeNode* TTreeNode::takeChild(int position)
{
    if (position < 0 || position >= m_children.size())
        return nullptr;
    beginRemove(position, position);
    TTreeNode* c = m_children.takeAt(position);
    endRemove();
    childListChanged(false);
    return c;
}

bool TTreeNode::moveChild(int from, int to)
{
    const int n = m_children.size();
    // Tested before the range check, so equal positions succeed even when they are out of range.
    if (from == to)
        return true;
    if (from < 0 || from >= n || to < 0 || to >= n)
        return false;
    beginRemove(from, from);
    TTreeNode* c = m_children.takeAt(from);
    endRemove();
    // to counts in the list without the moved child: moving 0 to 2 in A, B, C, D gives B, C, A, D.
    // Views see a removal and an insertion, so persistent indexes to the row do not survive.
    beginInsert(to, to);
    m_children.insert(to, c);
    endInsert();
    childListChanged(true);
    return true;
}

void TTreeNode::clearChildren()
{
    // An empty list must stop here, since the range 0 to -1 is not one that beginRemoveRows()
    // accepts.
    if (m_children.isEmpty())
        return;
    beginRemove(0, m_children.size() - 1);
    while (!m_children.isEmpty())
        m_children.takeFirst()->deleteLater();
    endRemove();
    childListChanged(true);
}

void TTreeNode::setParent(QObject* parent)
{
    if (parent && parent == TTreeNode::parent())
        return;
    // A parent that is not a TTreeNode is treated as null: the node is detached if it had a
    // parent, and otherwise nothing happens or is signalled.
    auto* node = qobject_cast<TTreeNode*>(parent);
    if (!node && !QObject::parent())
        return;
    QObject::setParent(node);
    emit parentChanged(node);
}

void TTreeNode::childParamsChanged()
{
    TTreeNode* r = root();
    // The switch consulted is the root's, not that of the node whose parameter changed.
    if (r->m_model && r->emitParamChangeSignals())
        emit r->m_model->childrenParamsChanged();
}

QVariantMap TTreeNode::treeState(bool undoKeysOnly) const
{
    QVariantMap result;
    if (undoKeysOnly) {
        // A listed key without a stored value still enters the map, with an invalid QVariant.
        for (const QString& key : m_stateInUndoQueueKeys)
            result.insert(key, m_stateData.value(key));
    } else {
        result = m_stateData;
    }
    QVariantList list;
    for (TTreeNode* c : m_children)
        list.append(c->treeState(undoKeysOnly));
    result.insert(EffectRequest::children, list);
    return result;
}

bool TTreeNode::updateTreeState(const QVariantMap& state)
{
    QVariantMap own = state;
    // The child entries describe structure and are handled below, so they must not end up among
    // the node's own state values.
    own.remove(EffectRequest::children);
    bool ok = updateStateData(own);
    const QVariantList entries = state.value(EffectRequest::children).toList();
    int p = 0;
    for (const QVariant& e : entries) {
        QVariantMap entry = e.toMap();
        const QString cls = TEBase::className(entry);
        TTreeNode* c = child(p);
        if (c && c->className() == cls) {
            // The live child's uid replaces the recorded one, so applying a state does not carry
            // an old uid into a nested node.
            entry.insert(EffectRequest::uid, c->uid());
            // The call stands before ok, so one failure does not keep the later children from
            // being updated.
            ok = c->updateTreeState(entry) && ok;
            ++p;
            continue;
        }
        // Matching goes by position only, with no search further on. With children A, B and a
        // single entry B, A is removed, a new B is put at 0, and the old B goes as surplus below.
        if (c)
            removeChild(p);
        if (insertChild(p, cls)) {
            TTreeNode* fresh = child(p);
            entry.insert(EffectRequest::uid, fresh->uid());
            ok = fresh->updateTreeState(entry) && ok;
            ++p;
        } else {
            ok = false;
        }
    }
    while (m_children.size() > entries.size())
        removeChild(m_children.size() - 1);
    if (m_children.size() != entries.size())
        qDebug() << "Mismatch: " << m_children.size() << entries.size();
    return ok;
}

QVariantMap TTreeNode::getPreset(TTreeNode::PresetType type)
{
    QVariantMap result;
    if (type == PRESET_CHILDRENONLY) {
        // setPreset() refuses a map without the matching class name, so it is stored even when the
        // node's parameters are left out.
        result.insert(EffectRequest::className, className());
        result.insert(EffectRequest::version, version());
    } else {
        result = params();
    }
    // The excluded keys go before the child list is added, so they cannot remove it. Nested nodes
    // drop their own excluded keys in the recursive call.
    for (const QString& key : qAsConst(m_notInPresetKeys))
        result.remove(key);
    if (type == PRESET_NODEONLY)
        return result;
    QVariantList list;
    for (TTreeNode* c : qAsConst(m_children))
        list.append(c->getPreset(PRESET_ALL));
    result.insert(EffectRequest::children, list);
    return result;
}

// Returns an empty string on success and the collected messages otherwise. The node's own values
// are checked before the first one is written, so a refused preset leaves this node and its
// children as they were.
QString TTreeNode::setPreset(QVariantMap preset)
{
    const QString presetClass = preset.value(EffectRequest::className).toString();
    if (!preset.contains(EffectRequest::className) || presetClass != className()) {
        const QString text = QStringLiteral("Node className mismatch: ") + presetClass + QLatin1Char(' ') + className();
        qWarning() << text;
        return text;
    }
    QVariantMap own = preset;
    own.remove(EffectRequest::children);
    const QString refused = checkParamValues(own);
    if (!refused.isEmpty()) {
        const QString text = QStringLiteral("Preset refused: ") + refused;
        qWarning().noquote() << text;
        return text;
    }
    if (!updateParams(own))
        return QStringLiteral("setParams failure: ") + className();
    // No child list, as with PRESET_NODEONLY, keeps the present children; an empty list removes
    // them all.
    if (!preset.contains(EffectRequest::children))
        return QString();
    QString text;
    const QVariantList entries = preset.value(EffectRequest::children).toList();
    int p = 0;
    for (const QVariant& e : entries) {
        const QVariantMap entry = e.toMap();
        if (!entry.contains(EffectRequest::className)) {
            qWarning() << "ERROR!!! preset has no classname" << entry;
            // p stays where it is, so the next usable entry takes this place.
            continue;
        }
        const QString cls = entry.value(EffectRequest::className).toString();
        TTreeNode* c = child(p);
        if (c && c->className() == cls) {
            text += c->setPreset(entry);
            ++p;
            continue;
        }
        if (c)
            removeChild(p);
        if (insertChild(p, cls)) {
            text += child(p)->setPreset(entry);
            ++p;
        }
    }
    // Entries without a class name were skipped, so the list may be longer
    // than the children that stand for it.
    while (m_children.size() > entries.size())
        removeChild(m_children.size() - 1);
    if (m_children.size() != entries.size())
        qWarning() << "Mismatch: " << m_children.size() << entries.size();
    return text;
}

bool TTreeNode::insertPresetChild(int position, QVariantMap nodePreset)
{
    // A preset that the new child reports a problem with gives false, yet the child stays in the
    // tree; false alone does not mean that nothing was inserted.
    if (nodePreset.contains(EffectRequest::className)
        && insertChild(position, nodePreset.value(EffectRequest::className).toString()))
        return child(position)->setPreset(nodePreset).isEmpty();
    qDebug() << "Failed: insertPresetChild()" << nodePreset;
    return false;
}

void TTreeNode::resetParams(QStringList keyList)
{
    // The result of resetOwnParams() decides whether the children follow. They get an empty key
    // list, whatever keys were named for this node.
    if (!resetOwnParams(keyList, EffectRequest::children))
        return;
    for (TTreeNode* c : qAsConst(m_children))
        c->resetParams(QStringList());
}

// Climbs to the root, because only the root's m_model leads to the effect.
void TTreeNode::errorMessage(QString errMessage, int errType, QString fromClassName)
{
    if (TTreeNode* p = parent()) {
        p->errorMessage(errMessage, errType, fromClassName);
        return;
    }
    if (TEffect* effect = m_model ? m_model->teffect() : nullptr)
        effect->errorMessage(errMessage, errType, fromClassName);
    else
        qWarning() << "TTreeNode error without an effect:" << errMessage << errType << fromClassName;
}

// ------------------------------------------------------------------ TTreeModel

TTreeModel::TTreeModel(TEffect* effect) : QAbstractItemModel(effect)
{
    TEBase* object = TEFactory::create(TreeKey::NBasicAdjust, nullptr);
    m_rootNode = qobject_cast<TTreeNode*>(object);
    if (!m_rootNode) {
        delete object;
        qWarning() << "ERROR!!! TTreeModel: the root class NBasicAdjust is not registered as a tree node";
        // The tree must have a root: a plain node stands in for it.
        m_rootNode = new TTreeNode(TreeKey::NBasicAdjust, 100, nullptr);
    }
    m_rootNode->setModel(this);
}

TTreeModel::~TTreeModel()
{
    TTreeNode* r = m_rootNode;
    // The root pointer is cleared and the model link cut before the delete, so nodes being
    // destroyed find no model, and a lookup with an invalid index gets null instead of a
    // half-destroyed root. This is why index() and rowCount() test for null.
    m_rootNode = nullptr;
    r->setModel(nullptr);
    delete r;
}

TEffect* TTreeModel::teffect() const
{
    // QObject:: is spelled out because this class's own parent(index) hides the version without
    // arguments.
    return qobject_cast<TEffect*>(QObject::parent());
}

// The root has no index of its own, so an invalid index stands for it, and so does an index of
// another model. The index carries a bare node pointer and must not be used after that node is
// deleted.
TTreeNode* TTreeModel::nodeOf(const QModelIndex& index) const
{
    if (index.isValid() && index.model() == this && index.internalPointer())
        return static_cast<TTreeNode*>(index.internalPointer());
    return m_rootNode;
}

TTreeNodePtr TTreeModel::getNode(const QModelIndex& index) const
{
    return TTreeNodePtr(nodeOf(index));
}

QModelIndex TTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return QModelIndex();
    TTreeNode* p = nodeOf(parent);
    TTreeNode* c = p ? p->child(row) : nullptr;
    return c ? createIndex(row, column, c) : QModelIndex();
}

QModelIndex TTreeModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    TTreeNode* n = nodeOf(index);
    TTreeNode* p = n ? n->parent() : nullptr;
    // Children of the root are top-level rows, whose parent is the invalid index.
    if (!p || p == m_rootNode)
        return QModelIndex();
    // The row is the parent's place among its own siblings, not the place of the index passed in.
    const int row = p->positionWithSibling();
    return row < 0 ? QModelIndex() : createIndex(row, 0, p);
}

int TTreeModel::rowCount(const QModelIndex& parent) const
{
    // By Qt's convention only column 0 has children.
    if (parent.isValid() && parent.column() != 0)
        return 0;
    TTreeNode* n = nodeOf(parent);
    return n ? n->childCount() : 0;
}

int TTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant TTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() != 0 || !index.internalPointer())
        return QVariant();
    TTreeNode* n = nodeOf(index);
    if (role == Qt::DisplayRole)
        return n->text();
    // Passes the node in a handle whose ptr() can turn null, rather than as a bare pointer.
    if (role == NodeRole)
        return QVariant::fromValue(TTreeNodePtr(n));
    return QVariant();
}

Qt::ItemFlags TTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return QAbstractItemModel::flags(index) | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

QHash<int, QByteArray> TTreeModel::roleNames() const
{
    // This replaces Qt's default role names, so QML delegates reach the node through TNodeRole and
    // have no "display" name.
    return {{NodeRole, QByteArrayLiteral("TNodeRole")}};
}

bool TTreeModel::insertRows(int row, int count, const QModelIndex& parent)
{
    TTreeNode* p = nodeOf(parent);
    bool ok = true;
    // No beginInsertRows() here: insertChild() announces its own row, and a second notice around
    // it would count the row twice.
    for (int i = row; i < row + count; ++i)
        ok = p->insertChild(i, TreeKey::NBasicAdjust) && ok;
    return ok;
}

bool TTreeModel::removeRows(int row, int count, const QModelIndex& parent)
{
    if (count <= 0)
        return true;
    TTreeNode* p = nodeOf(parent);
    bool ok = true;
    // The same row is used each time because the later ones move up: removing two rows at 1 from
    // A, B, C, D drops B, then C.
    for (int i = 0; i < count; ++i)
        ok = p->removeChild(row) && ok;
    return ok;
}

bool TTreeModel::moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                          const QModelIndex& destinationParent, int destinationChild)
{
    TTreeNode* src = nodeOf(sourceParent);
    TTreeNode* dst = nodeOf(destinationParent);
    if (count <= 0 || !src || !dst)
        return false;
    if (sourceRow < 0 || sourceRow + count > src->childCount())
        return false;
    // Positions count in the destination's list once the moved rows are gone.
    const int room = dst->childCount() - (src == dst ? count : 0);
    if (destinationChild < 0 || destinationChild > room)
        return false;
    // A subtree cannot move into itself.
    for (TTreeNode* n = dst; n; n = n->parent()) {
        // Climbs from the destination to the top. If the step just below src lies among the moved
        // rows, the destination is inside the moved subtree, and the move would cut both off from
        // the root as a loop.
        if (n->parent() == src) {
            const int at = n->positionWithSibling();
            if (at >= sourceRow && at < sourceRow + count)
                return false;
        }
    }
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        TTreeNode* c = src->takeChild(sourceRow);
        if (!c)
            return false;
        ok = dst->insertChild(destinationChild + i, c) && ok;
    }
    return ok;
}

// Depth-first search below start, so the cost grows with the size of the tree. The invalid index
// means either the root or a node that was not found; callers cannot tell the two apart.
QModelIndex TTreeModel::getIndexFromItem(TTreeNode* node, const QModelIndex& start) const
{
    if (node == m_rootNode)
        return QModelIndex();
    if (start.isValid() && nodeOf(start) == node)
        return start;
    const int rows = rowCount(start);
    for (int r = 0; r < rows; ++r) {
        const QModelIndex i = index(r, 0, start);
        if (nodeOf(i) == node)
            return i;
        const QModelIndex below = getIndexFromItem(node, i);
        if (below.isValid())
            return below;
    }
    return QModelIndex();
}

QModelIndex TTreeModel::getIndex(TTreeNode* node) const
{
    return node ? getIndexFromItem(node, QModelIndex()) : QModelIndex();
}

QModelIndex TTreeModel::getIndex(QVariant nodePtr) const
{
    TTreeNode* node = nullptr;
    if (nodePtr.canConvert<QObject*>())
        node = qobject_cast<TTreeNode*>(nodePtr.value<QObject*>());
    else
        node = nodePtr.value<TTreeNode*>();
    return getIndex(node);
}

bool TTreeModel::setRootNodeClass(QString classname)
{
    if (m_rootNode->className() == classname)
        return true;
    // Created before the reset begins, so an unknown or unsuitable class leaves the tree and the
    // views untouched.
    TEBase* object = TEFactory::create(classname, nullptr);
    auto* fresh = qobject_cast<TTreeNode*>(object);
    if (!fresh) {
        delete object;
        return false;
    }
    // One reset for the whole swap: the views rebuild from the new root.
    beginResetModel();
    m_inReset = true;
    fresh->setModel(this);
    TTreeNode* old = m_rootNode;
    // Taking from the front and appending keeps the order. insertChild() also moves the ownership,
    // without which deleting the old root would delete the children too. Only the children move
    // over; the old root's own parameters do not.
    while (old->childCount() > 0)
        fresh->insertChild(fresh->childCount(), old->takeChild(0));
    old->setModel(nullptr);
    delete old;
    m_rootNode = fresh;
    fresh->setModel(this);
    m_inReset = false;
    endResetModel();
    emit rootNodeChanged(TTreeNodePtr(fresh));
    return true;
}

void TTreeModel::clearAllChildren()
{
    beginResetModel();
    m_inReset = true;
    // The root and its parameters stay; deeper nodes go when their parents are deleted.
    m_rootNode->clearChildren();
    m_inReset = false;
    endResetModel();
}
