// The layer tree on the GUI thread: nodes, their three map forms, and the
// item model the interface's list views read.
#include "effectstestsupport.h"
#include "core/messagelog.h"
#include "corvane/ttreenode.h"
#include <QtTest/QAbstractItemModelTester>
#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Exercises a tree of nodes and the item model over it, with a fresh model, and so a fresh root
// node, for each test. The tests grow the tree by class name through the nodes, then check both
// sides: what the nodes return and signal, and what the model reports as rows, moves or resets.
// The saved map forms are taken from one tree and applied to another, or back to the same one.
// Node classes have to be registered before the first child is made by name. Nodes dropped from a
// tree may wait for a deferred delete event, so several tests end by running those deletes.
class TreeTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { TestNode::registerClasses(); }
    void SetUp() override { model.reset(new TTreeModel()); }
    // Reads the root anew at each call, which matters once setRootNodeClass has replaced it: a
    // pointer kept from before the swap would dangle.
    TTreeNode* root() const { return model->root(); }
    // Runs the deferred deletes of removed nodes.
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    // Builds children of the given classes under a node.
    static void fill(TTreeNode* node, const QStringList& classes)
    {
        // The child count is read again for each insert, so the classes are appended in list order
        // behind children already there. ASSERT_TRUE leaves just this helper on failure; the
        // calling test runs on.
        for (const QString& c : classes)
            ASSERT_TRUE(node->insertChild(node->childCount(), c));
    }
    static QStringList classesOf(TTreeNode* node)
    {
        QStringList list;
        for (int i = 0; i < node->childCount(); ++i)
            list << node->child(i)->className();
        return list;
    }
    std::unique_ptr<TTreeModel> model;
};

TEST_F(TreeTest, NewNodeDefaultsAndPreset)
{
    TestNode node("TestNodeA", nullptr);
    EXPECT_EQ(node.text(), "");
    EXPECT_TRUE(node.enabled());
    EXPECT_EQ(node.inputType(), 0);
    EXPECT_EQ(node.thumbnailViewerUid(), 0u);
    EXPECT_EQ(node.thumbnailListViewerUid(), 0u);
    EXPECT_EQ(node.thumbnailSize(), QSize(48, 34));
    EXPECT_EQ(node.thumbnailListSize(), QSize(48, 34));
    EXPECT_TRUE(node.isRootNode());
    const QVariantMap preset = node.getPreset();
    // QVariantMap keeps its keys sorted, so the expected list must be in key order, with the
    // underscore ahead of the lower-case letters. The uid and the thumbnail entries are absent: a
    // preset doesn't carry them.
    EXPECT_EQ(QStringList(preset.keys()),
              QStringList({"_children_", "className", "enabled", "gain", "inputType", "text", "version"}));
    EXPECT_TRUE(preset.value("_children_").toList().isEmpty());
    EXPECT_EQ(node.getPreset(TTreeNode::PRESET_NODEONLY).contains("_children_"), false);
    // Leaving out the node's own parameters still keeps className and version in the map.
    EXPECT_EQ(QStringList(node.getPreset(TTreeNode::PRESET_CHILDRENONLY).keys()),
              QStringList({"_children_", "className", "version"}));

    // State entries signal on change only and never mark parameters changed.
    QSignalSpy size(&node, &TTreeNode::thumbnailSizeChanged);
    QSignalSpy params(&node, &TEBase::paramsChanged);
    // The first call repeats the default 48 x 34 and stays silent; the second brings a new size,
    // which gives the single signal.
    node.setThumbnailSize(QSize(48, 34));
    node.setThumbnailSize(QSize(64, 64));
    EXPECT_EQ(size.count(), 1);
    EXPECT_EQ(params.count(), 0);
}

TEST_F(TreeTest, InsertPositionsAndSiblingSignals)
{
    fill(root(), {"TestNodeA", "TestNodeB"});
    struct Case
    {
        int position;
        bool ok;
    };
    // With two children the valid insert positions are 0 to 2, so 3 and -1 are refused, and a
    // refused insert must not signal.
    for (Case c : {Case{3, false}, Case{-1, false}}) {
        QSignalSpy children(root(), &TTreeNode::childrenChanged);
        EXPECT_EQ(root()->insertChild(c.position, "TestNodeA"), c.ok) << c.position;
        EXPECT_EQ(children.count(), 0);
    }
    // The cast selects the overload that takes a node rather than a class name.
    EXPECT_FALSE(root()->insertChild(0, static_cast<TTreeNode*>(nullptr)));
    EXPECT_FALSE(root()->insertChild(0, "NoSuchNode"));

    TTreeNode* first = root()->child(0);
    TTreeNode* second = root()->child(1);
    auto fresh = new TestNode("TestNodeB", nullptr);
    QSignalSpy s0(fresh, &TTreeNode::positionWithSiblingChanged);
    QSignalSpy s1(first, &TTreeNode::positionWithSiblingChanged);
    QSignalSpy s2(second, &TTreeNode::positionWithSiblingChanged);
    // Inserting at 0 gives the new node position 0 and shifts the others from 0 to 1 and from 1 to
    // 2. Each of the three signals once, with its new position as the argument.
    ASSERT_TRUE(root()->insertChild(0, fresh));
    ASSERT_EQ(s0.count(), 1);
    EXPECT_EQ(s0.at(0).at(0).toInt(), 0);
    ASSERT_EQ(s1.count(), 1);
    EXPECT_EQ(s1.at(0).at(0).toInt(), 1);
    ASSERT_EQ(s2.count(), 1);
    EXPECT_EQ(s2.at(0).at(0).toInt(), 2);
    EXPECT_EQ(fresh->parent(), root());

    // Removing the last child moves nobody.
    root()->removeChild(2);
    // The two signals are those of the insert above, one per spy, so the removal added none. The
    // third spy is left out because its node is the one removed.
    EXPECT_EQ(s0.count() + s1.count(), 2);
    EXPECT_TRUE(root()->insertChild(root()->childCount(), "TestNodeA"));
    EXPECT_EQ(classesOf(root()), QStringList({"TestNodeB", "TestNodeA", "TestNodeA"}));
}

TEST_F(TreeTest, MoveTakeAndClear)
{
    fill(root(), {"TestNodeA", "TestNodeB", "NBasicAdjust"});
    QSignalSpy changed(model.get(), &TTreeModel::childrenParamsChanged);
    // A move onto its own place succeeds but changes nothing, so the model stays silent.
    EXPECT_TRUE(root()->moveChild(2, 2));
    EXPECT_EQ(changed.count(), 0);
    // The target of a move is a child's final index, here 0 to 2. The child count itself is
    // refused, although insertChild accepts it as a position.
    EXPECT_FALSE(root()->moveChild(0, 3));
    // The first child ends at index 2 and the two behind it close up: A, B, NBasicAdjust becomes
    // B, NBasicAdjust, A.
    EXPECT_TRUE(root()->moveChild(0, 2));
    EXPECT_EQ(classesOf(root()), QStringList({"TestNodeB", "NBasicAdjust", "TestNodeA"}));
    EXPECT_EQ(changed.count(), 1);

    TTreeNode* taken = root()->takeChild(1);
    ASSERT_NE(taken, nullptr);
    // Still the one signal from the move: taking a child out doesn't raise childrenParamsChanged.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(taken->positionWithSibling(), -1);
    // A taken node has no sibling position, yet it doesn't count as a root, unlike a node
    // constructed without a parent.
    EXPECT_FALSE(taken->isRootNode());
    EXPECT_EQ(root()->takeChild(5), nullptr);
    ASSERT_TRUE(root()->insertChild(0, taken));
    EXPECT_EQ(taken->positionWithSibling(), 0);

    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
    root()->clearChildren();
    // Three children go in one notification covering rows 0 to 2, not one per child. Clearing an
    // already empty node sends nothing.
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 0);
    EXPECT_EQ(removed.at(0).at(2).toInt(), 2);
    root()->clearChildren();
    EXPECT_EQ(removed.count(), 1);
}

TEST_F(TreeTest, TreeStateFormsAndMatchingByPositionAndClass)
{
    fill(root(), {"TestNodeA", "TestNodeB"});
    fill(root()->child(0), {"TestNodeB"});
    // The short form holds just params, uid and the children, at each depth. The full form asked
    // for with false adds entries such as the thumbnail size and viewer uids.
    const QVariantMap undo = root()->treeState(true);
    EXPECT_EQ(QStringList(undo.keys()), QStringList({"_children_", "params", "uid"}));
    const QVariantMap grandchild =
        undo.value("_children_").toList().at(0).toMap().value("_children_").toList().at(0).toMap();
    EXPECT_EQ(QStringList(grandchild.keys()), QStringList({"_children_", "params", "uid"}));
    const QVariantMap full = root()->treeState(false);
    EXPECT_TRUE(full.contains("thumbnailSize"));
    EXPECT_TRUE(full.value("_children_").toList().at(1).toMap().contains("thumbnailListViewerUid"));

    // Entries A and B over children A and C: A stays (uid kept), C is replaced.
    auto entry = [](const QString& cls, float gain) {
        return QVariantMap{{"params", QVariantMap{{"className", cls}, {"gain", gain}}}, {"uid", 12345u}};
    };
    TestNode target("TestNodeA", nullptr);
    fill(&target, {"TestNodeA", "NBasicAdjust"});
    const uint keptUid = target.child(0)->uid();
    QVariantMap state = target.treeState(false);
    state.insert("_children_", QVariantList{entry("TestNodeA", 2.0f), entry("TestNodeB", 3.0f)});
    EXPECT_TRUE(target.updateTreeState(state));
    EXPECT_EQ(classesOf(&target), QStringList({"TestNodeA", "TestNodeB"}));
    EXPECT_EQ(target.child(0)->uid(), keptUid);
    EXPECT_FLOAT_EQ(static_cast<TestNode*>(target.child(1))->gain(), 3.0f);
    // A node made from an entry doesn't take over the entry's uid; a node that stays keeps its
    // own.
    EXPECT_NE(target.child(1)->uid(), 12345u);

    // One entry over three children removes the last two.
    fill(&target, {"TestNodeA"});
    state.insert("_children_", QVariantList{entry("TestNodeA", 4.0f)});
    EXPECT_TRUE(target.updateTreeState(state));
    EXPECT_EQ(target.childCount(), 1);

    // A class that cannot be made: false, the next entry takes its place.
    vltest::MessageLog log;
    state.insert("_children_",
                 QVariantList{entry("TestNodeA", 1.0f), entry("NoSuchNode", 1.0f), entry("TestNodeB", 5.0f)});
    // False doesn't mean that nothing was applied: the first entry matches the existing child, the
    // second fails, and the third is inserted at index 1, where the failed one would have been.
    EXPECT_FALSE(target.updateTreeState(state));
    EXPECT_EQ(classesOf(&target), QStringList({"TestNodeA", "TestNodeB"}));
    EXPECT_EQ(log.count("insert node failed: "), 1);
    EXPECT_EQ(log.count("Mismatch: "), 1);
    flushDeletes();
}

TEST_F(TreeTest, NodePresetsApplyToTheSubtree)
{
    fill(root(), {"TestNodeA", "TestNodeB"});
    fill(root()->child(1), {"TestNodeA"});
    static_cast<TestNode*>(root()->child(1)->child(0))->setgain(7.0f);
    root()->child(0)->settext("first");
    root()->child(0)->setgui_nodePresetName("mine");
    const QVariantMap preset = root()->getPreset();

    TTreeModel other;
    fill(other.root(), {"TestNodeB", "TestNodeB", "TestNodeA"});
    // The target starts as B, B, A and must end as A, B: the preset decides the number, order and
    // classes of the children.
    EXPECT_EQ(other.root()->setPreset(preset), "");
    EXPECT_EQ(classesOf(other.root()), QStringList({"TestNodeA", "TestNodeB"}));
    EXPECT_EQ(other.root()->child(0)->text(), "first");
    // The name was set to "mine" on the source node, but it doesn't travel with the preset.
    EXPECT_EQ(other.root()->child(0)->gui_nodePresetName(), "");
    EXPECT_FLOAT_EQ(static_cast<TestNode*>(other.root()->child(1)->child(0))->gain(), 7.0f);

    TestNode a("TestNodeA", nullptr);
    // The preset was taken from a root of class NBasicAdjust. The message names the preset's class
    // first, then that of the node refusing it.
    EXPECT_EQ(a.setPreset(preset), "Node className mismatch: NBasicAdjust TestNodeA");

    // Without "_children_" the children stay; with an empty list they go.
    QVariantMap own = preset;
    own.remove("_children_");
    EXPECT_EQ(other.root()->setPreset(own), "");
    EXPECT_EQ(other.root()->childCount(), 2);
    own.insert("_children_", QVariantList());
    EXPECT_EQ(other.root()->setPreset(own), "");
    EXPECT_EQ(other.root()->childCount(), 0);

    // A child preset without class name is skipped.
    QVariantMap partial = preset;
    partial.insert("_children_", QVariantList{QVariantMap{{"gain", 2.0f}}, preset.value("_children_").toList().at(0)});
    EXPECT_EQ(other.root()->setPreset(partial), "");
    EXPECT_EQ(classesOf(other.root()), QStringList({"TestNodeA"}));

    EXPECT_TRUE(other.root()->insertPresetChild(0, root()->child(1)->getPreset()));
    // Inserting a single preset without a class name fails, whereas setPreset skips such an entry
    // and still succeeds.
    EXPECT_FALSE(other.root()->insertPresetChild(0, QVariantMap{{"gain", 1.0f}}));
    flushDeletes();
}

TEST_F(TreeTest, ResetReachesTheWholeSubtreeOrOneKey)
{
    fill(root(), {"TestNodeA"});
    fill(root()->child(0), {"TestNodeB"});
    auto* child = static_cast<TestNode*>(root()->child(0));
    auto* grandchild = static_cast<TestNode*>(child->child(0));
    child->setgain(3.0f);
    child->settext("x");
    grandchild->setgain(4.0f);
    grandchild->setenabled(false);
    // A key list limits the reset to those parameters, so gain keeps its 3. Without a list, the
    // reset below runs from the root down and also restores the grandchild.
    child->resetParams(QStringList{"text"});
    EXPECT_EQ(child->text(), "");
    EXPECT_FLOAT_EQ(child->gain(), 3.0f);
    root()->resetParams();
    EXPECT_FLOAT_EQ(child->gain(), 1.0f);
    EXPECT_FLOAT_EQ(grandchild->gain(), 1.0f);
    EXPECT_TRUE(grandchild->enabled());
}

TEST_F(TreeTest, WeakPointersTurnNull)
{
    auto* node = new TestNode("TestNodeA", nullptr);
    TTreeNodePtr p(node);
    // The copy is made while the node lives, and must turn null with the original when the node is
    // deleted. Two null pointers compare equal.
    TTreeNodePtr copy = p;
    EXPECT_EQ(p.ptr(), node);
    EXPECT_EQ(copy, p);
    delete node;
    EXPECT_EQ(p.ptr(), nullptr);
    EXPECT_EQ(copy.ptr(), nullptr);
    EXPECT_EQ(copy, TTreeNodePtr());
}

TEST_F(TreeTest, ModelIndexesRolesAndFlags)
{
    EXPECT_EQ(root()->className(), "NBasicAdjust");
    EXPECT_EQ(root()->version(), 100);
    EXPECT_EQ(model->rowCount(), 0);
    // The root is not a row of the model: the invalid index stands for it, so getIndex(root()) is
    // invalid and getNode(QModelIndex()) gives the root back.
    EXPECT_FALSE(model->rootIndex().isValid());
    EXPECT_EQ(model->roleNames(), (QHash<int, QByteArray>{{257, "TNodeRole"}}));

    fill(root(), {"TestNodeA", "TestNodeB", "TestNodeA"});
    fill(root()->child(2), {"TestNodeB", "TestNodeB"});
    root()->child(0)->settext("top");
    const QModelIndex top = model->index(0, 0);
    EXPECT_EQ(model->data(top).toString(), "top");
    EXPECT_EQ(model->data(top, 257).value<TTreeNodePtr>().ptr(), root()->child(0));
    EXPECT_FALSE(model->data(top, Qt::EditRole).isValid());
    // The model has a single column, so column 1 yields no valid index and no data.
    EXPECT_FALSE(model->data(model->index(0, 1)).isValid());
    EXPECT_EQ(model->flags(top),
              Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled);
    EXPECT_EQ(model->flags(QModelIndex()), Qt::NoItemFlags);
    EXPECT_FALSE(model->parent(top).isValid());

    const QModelIndex third = model->index(2, 0);
    const QModelIndex sub = model->index(1, 0, third);
    EXPECT_EQ(model->parent(sub), third);
    EXPECT_EQ(model->getIndex(root()->child(2)->child(1)), sub);
    EXPECT_EQ(model->getIndex(QVariant::fromValue(static_cast<QObject*>(root()->child(2)->child(1)))), sub);
    EXPECT_FALSE(model->getIndex(root()).isValid());
    // A variant that holds no node gives an invalid index, the same result as for the root.
    EXPECT_FALSE(model->getIndex(QVariant(5)).isValid());
    EXPECT_EQ(model->getNode(QModelIndex()).ptr(), root());

    // Rows inserted through the model interface name no class and become NBasicAdjust nodes.
    EXPECT_TRUE(model->insertRows(1, 2));
    EXPECT_EQ(classesOf(root()), QStringList({"TestNodeA", "NBasicAdjust", "NBasicAdjust", "TestNodeB", "TestNodeA"}));
    // Of the five rows, 0 to 4, row 4 exists and row 5 doesn't. The call returns false but has
    // removed row 4, which leaves four.
    EXPECT_FALSE(model->removeRows(4, 2));
    EXPECT_EQ(model->rowCount(), 4);
    flushDeletes();
}

// The model tester watches every notification while the tree changes shape.
TEST_F(TreeTest, ModelStaysConsistentThroughMovesResetsAndRootSwap)
{
    // Must be attached before the first change to see each notification. In Fatal mode an
    // inconsistency aborts the run instead of just failing a check.
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    fill(root(), {"TestNodeA", "TestNodeB", "TestNodeA"});
    fill(root()->child(0), {"TestNodeB", "TestNodeB"});
    TTreeNode* a0 = root()->child(0);
    TTreeNode* b = root()->child(1);
    TTreeNode* moving = a0->child(1);

    // Same parent: the second of three goes first.
    EXPECT_TRUE(model->moveRows(QModelIndex(), 0, 1, QModelIndex(), 1));
    // The destination is the row's final place, so 0 to 1 swaps the first two. Qt's beginMoveRows
    // counts places before the move and would need 2 here.
    EXPECT_EQ(root()->child(0), b);
    EXPECT_EQ(root()->child(1), a0);
    // Across parents: a sub-node becomes a top-level row.
    const QModelIndex a0Index = model->getIndex(a0);
    // Across parents the destination may equal the row count: the root has three rows, so 3
    // appends.
    EXPECT_TRUE(model->moveRows(a0Index, 1, 1, QModelIndex(), 3));
    EXPECT_EQ(root()->child(3), moving);
    EXPECT_EQ(moving->parent(), root());
    // Refused before anything moves: into its own subtree, out of range.
    const QModelIndex inside = model->getIndex(a0->child(0));
    // Row 1 is a0 itself, so this target and the next would put it below or directly into itself.
    EXPECT_FALSE(model->moveRows(QModelIndex(), 1, 1, inside, 0));
    EXPECT_FALSE(model->moveRows(QModelIndex(), 1, 1, model->getIndex(a0), 0));
    // Rows 3 and 4 are asked for, but 3 is the last. In the next call 4 is no final place among
    // four rows, and after that a count of zero is refused.
    EXPECT_FALSE(model->moveRows(QModelIndex(), 3, 2, QModelIndex(), 0));
    EXPECT_FALSE(model->moveRows(QModelIndex(), 0, 1, QModelIndex(), 4));
    EXPECT_FALSE(model->moveRows(QModelIndex(), 0, 0, QModelIndex(), 1));
    EXPECT_EQ(root()->childCount(), 4);
    EXPECT_EQ(a0->childCount(), 1);

    // Root swap: one reset, no row notifications, same children and uids.
    QList<uint> uids;
    for (int i = 0; i < root()->childCount(); ++i)
        uids << root()->child(i)->uid();
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy rows(model.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy rootChanged(model.get(), &TTreeModel::rootNodeChanged);
    // A weak pointer, so the test can ask after the swap whether the old root is gone. It is null
    // before any deferred deletes are run, so the old root is deleted at once.
    TTreeNodePtr oldRoot = model->rootNode();
    EXPECT_TRUE(model->setRootNodeClass("TestNodeB"));
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(rows.count(), 0);
    EXPECT_EQ(rootChanged.count(), 1);
    EXPECT_EQ(oldRoot.ptr(), nullptr);
    EXPECT_EQ(root()->className(), "TestNodeB");
    for (int i = 0; i < uids.size(); ++i)
        EXPECT_EQ(root()->child(i)->uid(), uids[i]);
    // Asking for the current class succeeds without a swap, and an unknown class fails and keeps
    // the root. Neither signals.
    EXPECT_TRUE(model->setRootNodeClass("TestNodeB"));
    EXPECT_FALSE(model->setRootNodeClass("NoSuchNode"));
    EXPECT_EQ(rootChanged.count(), 1);

    model->clearAllChildren();
    // Clearing through the model is reported as a reset, the second after the root swap, so the
    // two calls that swapped nothing caused none.
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(model->rowCount(), 0);
    flushDeletes();
}

}
