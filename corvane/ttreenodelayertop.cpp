/*
 * Defines a layer's adjustment parameters, prepares reduced copies of its picture and registers
 * the layer together with its worker. When a picture arrives, a thumbnail copy goes into the
 * parameters and halved copies go into the RAM cache. The worker looks these up by the same
 * levelKey and the same hash of scale and picture uid, so both sides must change together.
 */
#include "ttreenodelayertop.h"
#include "cacheram.h"
#include "tefactory.h"
#include "ttreenodelayertopworker.h"
#include "tuid.h"
#include <QtCore/QDebug>
#include <algorithm>

TTreeNodeLayerTop::TTreeNodeLayerTop(const QString& className, int version, TTreeNode* parent)
    : TTreeNodeLayerImage(className, version, parent)
{
    // These names must match the strings in the header's getters and setters; the compiler does
    // not check them.
    defineParam(QStringLiteral("wbMode"), 0);
    for (const char* key : {"brightness", "contrast", "shadow", "highlight", "black", "white", "clarity", "sharpness",
                            "saturation", "temperature", "tint"})
        defineParam(QLatin1String(key), 0.0f);
    defineParam(QStringLiteral("wbPoint"), QPointF(-1, -1));
    defineParam(QStringLiteral("bweMode"), 0);
    defineParam(QStringLiteral("colorDetail"), 0.0f);
    defineParam(QStringLiteral("details"), 0.5f);
    defineParam(QStringLiteral("rotation"), 0.0f);
    defineParam(QStringLiteral("scale"), QSizeF(1, 1));
    defineParam(QStringLiteral("flipVert"), false);
    defineParam(QStringLiteral("flipHorz"), false);
    defineParam(TreeKey::imagePreview, TSMat());
}

QString TTreeNodeLayerTop::levelKey(const QString& pictureName, uint layerUid, float level)
{
    // Picture a.png of layer 7 at level 0.25 gives a.png#7_0.25; six digits are enough to write
    // 0.015625 exactly.
    return pictureName + QLatin1Char('#') + QString::number(layerUid) + QLatin1Char('_') +
           QString::number(double(level), 'g', 6);
}

void TTreeNodeLayerTop::onImageChanged(TSMat picture)
{
    setParamValue(TreeKey::imagePreview, picture.resize(double(m_thumbScale), 0, 0));
    const float shorter = float(std::min(picture.width(), picture.height()));
    for (float s : {0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.015625f}) {
        // A 6000 by 4000 picture gets only the 0.5 copy, since 4000 * 0.25 is not above 1000. The
        // worker measures the longer side and may want 0.25 as well; it then makes that copy
        // itself.
        if (!(shorter * s > 1000.0f))
            break;
        const QString key = levelKey(picture.name(), uid(), s);
        const uint levelUid = TUid::hash(s, picture.uid());
        TSMat reduced = picture.resize(double(s), 0, 0);
        reduced.setScale(s);
        reduced.setUid(levelUid);
        CacheRAM::set(key, reduced);
        qDebug() << "key " << key << " uid " << levelUid << " scale " << s << " imageUID " << picture.uid();
    }
}

void TTreeNodeLayerTop::pickColorBalance(QPointF xy)
{
    qDebug() << "Emitting cb signal";
    emit colorBalanceLocation(xy);
}

void TTreeNodeLayerTop::updateBWE(float black, float white, float exposure)
{
    setblack(black);
    setwhite(white);
    setbrightness(exposure);
}

namespace {
TEBase* createLayerTop(TEBase* parent)
{
    // A parent of another type becomes null here.
    return new TTreeNodeLayerTop(QStringLiteral("TTreeNodeLayerTop"), 100, qobject_cast<TTreeNode*>(parent));
}

TEBaseWorker* createLayerTopWorker(const QString& className, uint uid, uint parentUid)
{
    return new TTreeNodeLayerTopWorker(className, uid, parentUid);
}
}

void TTreeNodeLayerTop::registerClass()
{
    TEFactory::registerClass(QStringLiteral("TTreeNodeLayerTop"), &createLayerTop, &createLayerTopWorker,
                             QVariantMap(), false);
}
