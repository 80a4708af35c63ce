/*
 * Gives the interface typed access to a layer's settings, which live by name in the parameter
 * store of the base classes and not in fields. A getter reads its parameter by name, and the
 * matching setter hands the name, the new value and the change signal to setParamAndNotify. A new
 * setting therefore needs a defineParam call in the constructor, a getter, a setter, a signal and
 * a property line that agree on name and type. The pick slots stay outside this scheme: they store
 * nothing and only pass a point on as a signal.
 */
#pragma once
#include "corvane_global.h"
#include "tsmat.h"
#include "ttreenodekeys.h"
#include "ttreenodelayerimage.h"
#include <QtCore/QPointF>
#include <QtCore/QSizeF>

// One picture layer of a layer stack, directly under the tree's root. Beside
// an image layer's parameters it keeps twenty adjustment settings for the
// interface's panel (stored, signalled and saved; no rendering step reads
// them), a reduced copy of its picture for the document thumbnail, and
// power-of-two reductions of its picture in the RAM cache, from which its
// worker serves preview scales without resizing.
class CORVANE_EXPORT TTreeNodeLayerTop : public TTreeNodeLayerImage
{
    Q_OBJECT
    Q_PROPERTY(int wbMode READ wbMode WRITE setwbMode NOTIFY wbModeChanged)
    Q_PROPERTY(float brightness READ brightness WRITE setbrightness NOTIFY brightnessChanged)
    Q_PROPERTY(float contrast READ contrast WRITE setcontrast NOTIFY contrastChanged)
    Q_PROPERTY(float shadow READ shadow WRITE setshadow NOTIFY shadowChanged)
    Q_PROPERTY(float highlight READ highlight WRITE sethighlight NOTIFY highlightChanged)
    Q_PROPERTY(float black READ black WRITE setblack NOTIFY blackChanged)
    Q_PROPERTY(float white READ white WRITE setwhite NOTIFY whiteChanged)
    Q_PROPERTY(float clarity READ clarity WRITE setclarity NOTIFY clarityChanged)
    Q_PROPERTY(float sharpness READ sharpness WRITE setsharpness NOTIFY sharpnessChanged)
    Q_PROPERTY(float saturation READ saturation WRITE setsaturation NOTIFY saturationChanged)
    Q_PROPERTY(float temperature READ temperature WRITE settemperature NOTIFY temperatureChanged)
    Q_PROPERTY(float tint READ tint WRITE settint NOTIFY tintChanged)
    Q_PROPERTY(QPointF wbPoint READ wbPoint WRITE setwbPoint NOTIFY wbPointChanged)
    Q_PROPERTY(int bweMode READ bweMode WRITE setbweMode NOTIFY bweModeChanged)
    Q_PROPERTY(float colorDetail READ colorDetail WRITE setcolorDetail NOTIFY colorDetailChanged)
    Q_PROPERTY(float details READ details WRITE setdetails NOTIFY detailsChanged)
    Q_PROPERTY(float rotation READ rotation WRITE setrotation NOTIFY rotationChanged)
    Q_PROPERTY(QSizeF scale READ scale WRITE setscale NOTIFY scaleChanged)
    Q_PROPERTY(bool flipVert READ flipVert WRITE setflipVert NOTIFY flipVertChanged)
    Q_PROPERTY(bool flipHorz READ flipHorz WRITE setflipHorz NOTIFY flipHorzChanged)
    Q_PROPERTY(TSMat imagePreview READ imagePreview)
public:
    // The wbMode property is a plain int holding one of these numbers, and it starts at 0,
    // WB_NONE. Since the settings are saved, renumbering the values would change the meaning of
    // states stored earlier; add new modes at the end.
    enum WBMode { WB_NONE = 0, WB_GREYEDGE = 1, WB_MANUAL = 2 };
    // Registers the names with Qt's meta-object system, so that QMetaEnum can translate between
    // name and number.
    Q_ENUM(WBMode)
    enum BWEMode { BWE_MANUAL = 0, BWE_AUTOBW = 1, BWE_AUTOFULL = 2 };
    // The same rule on numbers holds here: bweMode stores them as an int, and the constructor's
    // default of 0 means BWE_MANUAL.
    Q_ENUM(BWEMode)

    explicit TTreeNodeLayerTop(const QString& className = QString(), int version = 0, TTreeNode* parent = nullptr);

    // The RAM cache key of a picture's reduction by level, for one layer: two
    // layers whose pictures share a name never evict each other.
    static QString levelKey(const QString& pictureName, uint layerUid, float level);
    // Registers the class with the effect factory (once; later calls do nothing).
    static void registerClass();

    // The getters look the value up by string on each call. The template type has to be the one
    // the constructor gave to defineParam, which is why the float defaults there are written 0.0f
    // and not 0.0. A mistyped name still compiles.
    int wbMode() const { return paramValue<int>(QStringLiteral("wbMode")); }
    float brightness() const { return paramValue<float>(QStringLiteral("brightness")); }
    float contrast() const { return paramValue<float>(QStringLiteral("contrast")); }
    float shadow() const { return paramValue<float>(QStringLiteral("shadow")); }
    float highlight() const { return paramValue<float>(QStringLiteral("highlight")); }
    float black() const { return paramValue<float>(QStringLiteral("black")); }
    float white() const { return paramValue<float>(QStringLiteral("white")); }
    float clarity() const { return paramValue<float>(QStringLiteral("clarity")); }
    float sharpness() const { return paramValue<float>(QStringLiteral("sharpness")); }
    float saturation() const { return paramValue<float>(QStringLiteral("saturation")); }
    float temperature() const { return paramValue<float>(QStringLiteral("temperature")); }
    float tint() const { return paramValue<float>(QStringLiteral("tint")); }
    QPointF wbPoint() const { return paramValue<QPointF>(QStringLiteral("wbPoint")); }
    int bweMode() const { return paramValue<int>(QStringLiteral("bweMode")); }
    float colorDetail() const { return paramValue<float>(QStringLiteral("colorDetail")); }
    // Starts at 0.5, unlike the other float settings, which start at 0.
    float details() const { return paramValue<float>(QStringLiteral("details")); }
    // Rotation, scale and the two flips are panel values only. The worker places the layer by
    // TreeKey::rotate, TreeKey::relScale and TreeKey::flipmode, so a change here does not move the
    // picture on the canvas.
    float rotation() const { return paramValue<float>(QStringLiteral("rotation")); }
    QSizeF scale() const { return paramValue<QSizeF>(QStringLiteral("scale")); }
    bool flipVert() const { return paramValue<bool>(QStringLiteral("flipVert")); }
    bool flipHorz() const { return paramValue<bool>(QStringLiteral("flipHorz")); }
    // Holds an empty TSMat until the first picture arrives, after which onImageChanged replaces
    // it. The property has no NOTIFY signal, so a binding to it is not refreshed by itself and has
    // to be read again.
    TSMat imagePreview() const { return paramValue<TSMat>(TreeKey::imagePreview); }

    // The scale of the next reduced copy; the interface sets it before the picture.
    Q_INVOKABLE void setThumbScale(float thumbScale) { m_thumbScale = thumbScale; }

signals:
    // Each value signal carries the type of its setter's argument, because the setter passes the
    // signal's address along with the value.
    void wbModeChanged(int value);
    void brightnessChanged(float value);
    void contrastChanged(float value);
    void shadowChanged(float value);
    void highlightChanged(float value);
    void blackChanged(float value);
    void whiteChanged(float value);
    void clarityChanged(float value);
    void sharpnessChanged(float value);
    void saturationChanged(float value);
    void temperatureChanged(float value);
    void tintChanged(float value);
    void wbPointChanged(QPointF value);
    void bweModeChanged(int value);
    void colorDetailChanged(float value);
    void detailsChanged(float value);
    void rotationChanged(float value);
    void scaleChanged(QSizeF value);
    void flipVertChanged(bool value);
    void flipHorzChanged(bool value);
    // These three report a picked point to whoever is connected. No parameter changes with them,
    // so a receiver has to act on the point itself.
    void blackLocation(QPointF xy);
    void colorBalanceLocation(QPointF cb);
    void whiteLocation(QPointF xy);

public slots:
    // The string in a setter must be the one its getter reads, and the signal must belong to the
    // same setting; a mix-up of two float settings would compile and notify the wrong listeners.
    void setwbMode(int v) { setParamAndNotify(QStringLiteral("wbMode"), v, &TTreeNodeLayerTop::wbModeChanged); }
    void setbrightness(float v)
    {
        setParamAndNotify(QStringLiteral("brightness"), v, &TTreeNodeLayerTop::brightnessChanged);
    }
    void setcontrast(float v) { setParamAndNotify(QStringLiteral("contrast"), v, &TTreeNodeLayerTop::contrastChanged); }
    void setshadow(float v) { setParamAndNotify(QStringLiteral("shadow"), v, &TTreeNodeLayerTop::shadowChanged); }
    void sethighlight(float v)
    {
        setParamAndNotify(QStringLiteral("highlight"), v, &TTreeNodeLayerTop::highlightChanged);
    }
    void setblack(float v) { setParamAndNotify(QStringLiteral("black"), v, &TTreeNodeLayerTop::blackChanged); }
    void setwhite(float v) { setParamAndNotify(QStringLiteral("white"), v, &TTreeNodeLayerTop::whiteChanged); }
    void setclarity(float v) { setParamAndNotify(QStringLiteral("clarity"), v, &TTreeNodeLayerTop::clarityChanged); }
    void setsharpness(float v)
    {
        setParamAndNotify(QStringLiteral("sharpness"), v, &TTreeNodeLayerTop::sharpnessChanged);
    }
    void setsaturation(float v)
    {
        setParamAndNotify(QStringLiteral("saturation"), v, &TTreeNodeLayerTop::saturationChanged);
    }
    void settemperature(float v)
    {
        setParamAndNotify(QStringLiteral("temperature"), v, &TTreeNodeLayerTop::temperatureChanged);
    }
    void settint(float v) { setParamAndNotify(QStringLiteral("tint"), v, &TTreeNodeLayerTop::tintChanged); }
    void setwbPoint(QPointF v) { setParamAndNotify(QStringLiteral("wbPoint"), v, &TTreeNodeLayerTop::wbPointChanged); }
    void setbweMode(int v) { setParamAndNotify(QStringLiteral("bweMode"), v, &TTreeNodeLayerTop::bweModeChanged); }
    void setcolorDetail(float v)
    {
        setParamAndNotify(QStringLiteral("colorDetail"), v, &TTreeNodeLayerTop::colorDetailChanged);
    }
    void setdetails(float v) { setParamAndNotify(QStringLiteral("details"), v, &TTreeNodeLayerTop::detailsChanged); }
    void setrotation(float v)
    {
        setParamAndNotify(QStringLiteral("rotation"), v, &TTreeNodeLayerTop::rotationChanged);
    }
    void setscale(QSizeF v) { setParamAndNotify(QStringLiteral("scale"), v, &TTreeNodeLayerTop::scaleChanged); }
    void setflipVert(bool v) { setParamAndNotify(QStringLiteral("flipVert"), v, &TTreeNodeLayerTop::flipVertChanged); }
    void setflipHorz(bool v) { setParamAndNotify(QStringLiteral("flipHorz"), v, &TTreeNodeLayerTop::flipHorzChanged); }
    // Runs when the layer gets a new picture and does not call the base version, so whatever this
    // class needs on a new picture has to be done in its body. It also makes the cached reductions
    // before it returns.
    void onImageChanged(TSMat value) override;
    void pickBlack(QPointF xy) { emit blackLocation(xy); }
    void pickWhite(QPointF xy) { emit whiteLocation(xy); }
    void pickColorBalance(QPointF xy);

protected slots:
    // There is no exposure parameter: that value is stored as brightness, through the same setter
    // the panel uses.
    void updateBWE(float black, float white, float exposure);

private:
    // Kept outside the parameter store, so it has no property and no signal. A change does not
    // touch the copy already made.
    float m_thumbScale = -1.0f;
};
