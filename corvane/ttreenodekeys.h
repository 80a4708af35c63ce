#pragma once
#include <QtCore/QString>

// The layer tree's keys that leave the class defining them: parameters and
// state entries a node class defines and its worker, a derived class or the
// effect's worker reads, and the class name the tree makes its root and new
// rows of. A row is the key's name, which is also its text: TreeKey::relScale
// is "relScale", so the name and the text cannot differ and a misspelled key
// does not compile. The texts are those of saved projects and presets. Keys
// used within one class's own files stay there; tests/corvane/ttreenodekeys
// fails on a key spelled in two classes' files.
#define TTREENODE_KEYS(X)                                                             \
    /* TTreeNode's parameters */                                                      \
    X(text)                                                                           \
    X(enabled)                                                                        \
    X(inputType)                                                                      \
    /* TTreeNode's state: the views of its thumbnail */                               \
    X(thumbnailViewerUid)                                                             \
    X(thumbnailSize)                                                                  \
    X(thumbnailListViewerUid)                                                         \
    /* TTreeNodeLayer's parameters: placement, mask, composition */                   \
    X(relScale)                                                                       \
    X(offset)                                                                         \
    X(rotate)                                                                         \
    X(flipmode)                                                                       \
    X(wrapmode)                                                                       \
    X(autoFill)                                                                       \
    X(enableMask)                                                                     \
    X(isBackground)                                                                   \
    X(opacity)                                                                        \
    X(blendMode)                                                                      \
    X(maskStrokes)                                                                    \
    X(maskAsAlphaChannel)                                                             \
    /* TTreeNodeLayer's state: the mask's preview */                                  \
    X(maskPreviewerUid)                                                               \
    X(maskThumbnailSize)                                                              \
    /* TTreeNodeLayerImage's parameters: the layer's picture */                       \
    X(textureType)                                                                    \
    X(textureGuid)                                                                    \
    X(image)                                                                          \
    /* TTreeNodeLayerTop's parameters */                                              \
    X(imagePreview)                                                                   \
    /* The plain adjustment layer's class: every tree's root, the model's new rows */ \
    X(NBasicAdjust)

namespace TreeKey {
#define TTREENODE_KEY(key) inline const QString key = QStringLiteral(#key);
TTREENODE_KEYS(TTREENODE_KEY)
#undef TTREENODE_KEY
}
