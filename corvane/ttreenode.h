#pragma once
#include "corvane_global.h"
#include "tebase.h"
#include "ttreenodekeys.h"
#include <QtCore/QAbstractItemModel>
#include <QtCore/QList>
#include <QtCore/QMetaType>
#include <QtCore/QPointer>
#include <QtCore/QSize>
#include <QtCore/QVariantList>

class TEffect;
class TTreeModel;
class TTreeNode;

// A weak reference to a tree node that QML can hold: it reads null once the
// node is gone. Copies share the reference.
class CORVANE_EXPORT TTreeNodePtr
{
    Q_GADGET
    Q_PROPERTY(TTreeNode* ptr READ ptr)
public:
    TTreeNodePtr(TTreeNode* node = nullptr);
    TTreeNode* ptr() const;
    bool operator==(const TTreeNodePtr& other) const { return ptr() == other.ptr(); }
    bool operator!=(const TTreeNodePtr& other) const { return !(*this == other); }

private:
    QPointer<QObject> m_ref;
    TTreeNode* m_node = nullptr;
};

Q_DECLARE_METATYPE(TTreeNodePtr)

// One node of an effect's layer tree, on the GUI thread: parameters of its own
// and an ordered list of child nodes, each also its QObject child. The tree's
// model owns the root; every change of a child list is announced to the model
// as row notifications. A node's worker on the processing thread bears its
// uid and is deleted through deleteWorker when the node goes.
class CORVANE_EXPORT TTreeNode : public TEBase
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE settext NOTIFY textChanged)
    Q_PROPERTY(TTreeNode* parent READ parent NOTIFY parentChanged)
    Q_PROPERTY(QVariantList children READ children NOTIFY childrenChanged)
    Q_PROPERTY(int positionWithSibling READ positionWithSibling NOTIFY positionWithSiblingChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setenabled NOTIFY enabledChanged)
    Q_PROPERTY(int inputType READ inputType WRITE setinputType NOTIFY inputTypeChanged)
    Q_PROPERTY(uint thumbnailViewerUid READ thumbnailViewerUid WRITE setThumbnailViewerUid NOTIFY
                   thumbnailViewerUidChanged)
    Q_PROPERTY(QSize thumbnailSize READ thumbnailSize WRITE setThumbnailSize NOTIFY thumbnailSizeChanged)
    Q_PROPERTY(uint thumbnailListViewerUid READ thumbnailListViewerUid WRITE setThumbnailListViewerUid NOTIFY
                   thumbnailListViewerUidChanged)
    Q_PROPERTY(QSize thumbnailListSize READ thumbnailListSize WRITE setThumbnailListSize NOTIFY
                   thumbnailListSizeChanged)
    Q_PROPERTY(QString gui_nodePresetName READ gui_nodePresetName WRITE setgui_nodePresetName NOTIFY
                   gui_nodePresetNameChanged)

public:
    enum InputType { INPUT_SERIAL = 0, INPUT_PARALLEL = 1, INPUT_NONE = 2 };
    Q_ENUM(InputType)
    enum PresetType { PRESET_ALL = 0, PRESET_NODEONLY = 1, PRESET_CHILDRENONLY = 2 };
    Q_ENUM(PresetType)

    explicit TTreeNode(const QString& className = QString(), int version = 0, TTreeNode* parent = nullptr);
    ~TTreeNode() override;

    QString text() const { return paramValue<QString>(TreeKey::text); }
    bool enabled() const { return paramValue<bool>(TreeKey::enabled); }
    int inputType() const { return paramValue<int>(TreeKey::inputType); }
    QString gui_nodePresetName() const { return paramValue<QString>(QStringLiteral("gui_nodePresetName")); }
    uint thumbnailViewerUid() const { return m_stateData.value(TreeKey::thumbnailViewerUid).toUInt(); }
    QSize thumbnailSize() const { return m_stateData.value(TreeKey::thumbnailSize).toSize(); }
    uint thumbnailListViewerUid() const
    {
        return m_stateData.value(TreeKey::thumbnailListViewerUid).toUInt();
    }
    QSize thumbnailListSize() const { return m_stateData.value(QStringLiteral("thumbnailListSize")).toSize(); }
    QVariantList children() const;
    int positionWithSibling() const;

    int childCount() const { return m_children.size(); }
    // Inserts a living node (taken from elsewhere with takeChild); false
    // without a node or with a position outside 0..count.
    bool insertChild(int position, TTreeNode* node);
    // Takes a child out of the list without destroying it; it keeps its
    // QObject parent until it is inserted elsewhere.
    TTreeNode* takeChild(int position);
    void setModel(TTreeModel* model);
    Q_INVOKABLE TTreeModel* model() const;

    QVariantMap treeState(bool undoKeysOnly) const;
    bool updateTreeState(const QVariantMap& state);
    void errorMessage(QString errMessage, int errType, QString fromClassName);
    void setParent(QObject* parent) override;

public slots:
    void settext(const QString& v);
    void setenabled(bool v);
    void setinputType(int v);
    void setgui_nodePresetName(const QString& v);

    bool isRootNode() const { return !parent(); }
    TTreeNode* parent() const;
    TTreeNode* child(int number) const;
    void resetParams(QStringList keyList) override;
    void resetParams() { resetParams(QStringList()); }
    bool insertChild(int position, QString className);
    bool removeChild(int position);
    bool moveChild(int from, int to);
    void clearChildren();
    QVariantMap getPreset(TTreeNode::PresetType type);
    QVariantMap getPreset() { return getPreset(PRESET_ALL); }
    QString setPreset(QVariantMap preset);
    bool insertPresetChild(int position, QVariantMap nodePreset);

    void setThumbnailViewerUid(uint uid);
    void setThumbnailSize(QSize size);
    void setThumbnailListViewerUid(uint uid);
    void setThumbnailListSize(QSize size);

protected slots:
    // Tells the tree's model that something in the tree changed.
    void childParamsChanged();

signals:
    void textChanged(QString value);
    void enabledChanged(bool value);
    void inputTypeChanged(int value);
    void gui_nodePresetNameChanged(QString value);
    void parentChanged(TTreeNode* parent);
    void childrenChanged(QVariantList children);
    void positionWithSiblingChanged(int positionWithSibling);
    void thumbnailViewerUidChanged(uint thumbnailViewerUid);
    void thumbnailSizeChanged(QSize thumbnailSize);
    void thumbnailListViewerUidChanged(uint thumbnailListViewerUid);
    void thumbnailListSizeChanged(QSize thumbnailListSize);
    void deleteWorker(uint uid);

protected:
    // Store a state value and emit changed(value) when it changed.
    void setStateUInt(const QString& key, uint value, void (TTreeNode::*changed)(uint));
    void setStateSize(const QString& key, const QSize& value, void (TTreeNode::*changed)(QSize));

private:
    TTreeNode* root() const;
    QModelIndex modelIndex() const;
    void beginInsert(int first, int last);
    void endInsert();
    void beginRemove(int first, int last);
    void endRemove();
    void updateChildrenSiblingChange();
    void childListChanged(bool notifyParams);

    QList<TTreeNode*> m_children;
    QList<uint> m_childrenUids;
    TTreeModel* m_model = nullptr;
};

// One effect's layer tree as a Qt item model: the root stands for the invalid
// index, its children are the top-level rows. The model owns the root.
class CORVANE_EXPORT TTreeModel : public QAbstractItemModel
{
    Q_OBJECT
    Q_PROPERTY(TTreeNodePtr rootNode READ rootNode NOTIFY rootNodeChanged)
    Q_PROPERTY(QModelIndex rootIndex READ rootIndex CONSTANT)

public:
    enum Role { NodeRole = Qt::UserRole + 1 };
    Q_ENUM(Role)

    explicit TTreeModel(TEffect* effect = nullptr);
    ~TTreeModel() override;

    TTreeNodePtr rootNode() const { return TTreeNodePtr(m_rootNode); }
    TTreeNode* root() const { return m_rootNode; }
    QModelIndex rootIndex() const { return QModelIndex(); }
    TEffect* teffect() const;
    QModelIndex getIndex(TTreeNode* node) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Q_INVOKABLE bool moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                              const QModelIndex& destinationParent, int destinationChild) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void rootNodeChanged(TTreeNodePtr rootNode);
    void childrenParamsChanged();

public slots:
    bool setRootNodeClass(QString classname);
    TTreeNodePtr getNode(const QModelIndex& index) const;
    QModelIndex getIndex(QVariant nodePtr) const;
    void clearAllChildren();

private:
    friend class TTreeNode;
    TTreeNode* nodeOf(const QModelIndex& index) const;
    QModelIndex getIndexFromItem(TTreeNode* node, const QModelIndex& start) const;

    TTreeNode* m_rootNode = nullptr;
    // While set the nodes' row notifications fall inside a reset and are not sent.
    bool m_inReset = false;
};
