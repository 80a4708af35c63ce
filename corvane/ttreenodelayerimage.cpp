#include "ttreenodelayerimage.h"

TTreeNodeLayerImage::TTreeNodeLayerImage(const QString& className, int version, TTreeNode* parent)
    : TTreeNodeLayer(className, version, parent)
{
    defineParam(QStringLiteral("textureType"), 0);
    defineParam(QStringLiteral("textureGuid"), QVariant::fromValue(TResource()));
    defineParam(QStringLiteral("image"), TSMat());
    setDefaultParamValue(QStringLiteral("inputType"), int(INPUT_NONE), true);
    setDefaultParamValue(QStringLiteral("opacity"), 0.5f, true);
    connect(this, &TTreeNodeLayerImage::imageChanged, this, &TTreeNodeLayerImage::onImageChanged);
}

void TTreeNodeLayerImage::settextureType(int value)
{
    setParamAndNotify(QStringLiteral("textureType"), value, &TTreeNodeLayerImage::textureTypeChanged);
}

void TTreeNodeLayerImage::settextureGuid(QVariant value)
{
    const TResource old = textureGuid().value<TResource>();
    const TResource now = value.value<TResource>();
    if (old.guid() == now.guid() && old.type() == now.type())
        return;
    if (setParamValue(QStringLiteral("textureGuid"), QVariant::fromValue(now)))
        emit textureGuidChanged(value);
}

void TTreeNodeLayerImage::setImage(const TSMat& value)
{
    setParamAndNotify(QStringLiteral("image"), value, &TTreeNodeLayerImage::imageChanged);
}

void TTreeNodeLayerImage::onImageChanged(TSMat value)
{
    setImage(value);
}
