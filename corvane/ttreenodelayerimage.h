#pragma once
#include "corvane_global.h"
#include "tresource.h"
#include "tsmat.h"
#include "ttreenodekeys.h"
#include "ttreenodelayer.h"
#include <QtCore/QVariant>

// A layer that brings its own picture instead of working on what reaches it:
// the effect's input (textureType 0), an embedded image (1) or a texture
// resource by guid (2). A new image layer takes no input from the tree and
// is half transparent.
class CORVANE_EXPORT TTreeNodeLayerImage : public TTreeNodeLayer
{
    Q_OBJECT
    Q_PROPERTY(int textureType READ textureType WRITE settextureType NOTIFY textureTypeChanged)
    Q_PROPERTY(QVariant textureGuid READ textureGuid WRITE settextureGuid NOTIFY textureGuidChanged)
    Q_PROPERTY(TSMat image READ image WRITE setImage NOTIFY imageChanged)
public:
    explicit TTreeNodeLayerImage(const QString& className = QString(), int version = 0, TTreeNode* parent = nullptr);

    int textureType() const { return paramValue<int>(TreeKey::textureType); }
    QVariant textureGuid() const { return params().value(TreeKey::textureGuid); }
    TSMat image() const { return paramValue<TSMat>(TreeKey::image); }
    // A picture counts as changed when its uid or size differs; pixels are never compared.
    void setImage(const TSMat& value);

public slots:
    void settextureType(int value);
    void settextureGuid(QVariant value);
    virtual void onImageChanged(TSMat value);

signals:
    void textureTypeChanged(int value);
    void textureGuidChanged(QVariant value);
    void imageChanged(TSMat value);
};
