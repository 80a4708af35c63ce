#pragma once
#include "corvane_global.h"
#include "ttreenode.h"

// The plain adjustment layer: the class of every tree's root and of the rows
// the tree model inserts. It adds nothing of its own yet.
class CORVANE_EXPORT NBasicAdjust : public TTreeNode
{
    Q_OBJECT
public:
    explicit NBasicAdjust(TTreeNode* parent = nullptr);

    // Registers the class with the effect factory (once; later calls do nothing).
    static void registerClass();
};
