/*
 * Sets up the parameters of a layer that carries its own picture and stores changes to them, with
 * the picture setter and its change signal linked through a virtual handler.
 */
#include "ttreenodelayerimage.h"

TTreeNodeLayerImage::TTreeNodeLayerImage(const QString& className, int version, TTreeNode* parent)
    : TTreeNodeLayer(className, version, parent)
{
    defineParam(TreeKey::textureType, 0);
    defineParam(TreeKey::textureGuid, QVariant::fromValue(TResource()));
    defineParam(TreeKey::image, TSMat());
    setDefaultParamValue(TreeKey::inputType, int(INPUT_NONE), true);
    setDefaultParamValue(TreeKey::opacity, 0.5f, true);
    // Connecting through the member pointer still dispatches virtually, so a subclass's
    // onImageChanged override receives the signal.
    connect(this, &TTreeNodeLayerImage::imageChanged, this, &TTreeNodeLayerImage::onImageChanged);
}

void TTreeNodeLayerImage::settextureType(int value)
{
    setParamAndNotify(TreeKey::textureType, value, &TTreeNodeLayerImage::textureTypeChanged);
}

void TTreeNodeLayerImage::settextureGuid(QVariant value)
{
    const TResource old = textureGuid().value<TResource>();
    const TResource now = value.value<TResource>();
    // Guid and type identify a resource here, so a new variant holding the same pair ends without
    // storing or signalling anything.
    if (old.guid() == now.guid() && old.type() == now.type())
        return;
    if (setParamValue(TreeKey::textureGuid, QVariant::fromValue(now)))
        emit textureGuidChanged(value);
}

void TTreeNodeLayerImage::setImage(const TSMat& value)
{
    setParamAndNotify(TreeKey::image, value, &TTreeNodeLayerImage::imageChanged);
}

void TTreeNodeLayerImage::onImageChanged(TSMat value)
{
    setImage(value);
}
