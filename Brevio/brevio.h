/*
 * Exposes the adjustment settings as Qt properties over one parameter map, with no member variable
 * for any of them. A property is spread over a Q_PROPERTY line, a getter that goes through
 * paramValue, a setter that goes through setParamAndNotify and a change signal, and a new one
 * needs all of these besides its table row. The constructor defines the parameters from the table,
 * so getters and setters have their keys from then on. BrevioChain::settings does not call the
 * getters; it reads many of the same keys from a map in one go.
 */
#pragma once
#include "brevioparams.h"
#include "corvane/teffectroimat.h"
#include <QtCore/QPointF>
#include <QtGui/QColor>

// The AI adjustment effect: holds the choice of network, its strength and the
// manual tone, colour, contrast, detail, split-tone, grain and opacity settings
// that the worker applies. Every parameter is an entry of the state's
// "params" map, kept in presets and undo; each property's setter writes the
// map and signals only a real change (float and point components by more than
// 1e-6). "midPoint" (split-tone balance) and "midpoint" are two parameters.
// The parameters' keys, types, defaults and ranges are the table of
// brevioparams.h; every property has its row there (the effect's tests hold
// both to it). GUI thread only.
class Brevio : public TEffectROIMat
{
    Q_OBJECT
    Q_PROPERTY(bool useCPUTF READ useCPUTF WRITE setuseCPUTF NOTIFY useCPUTFChanged)
    Q_PROPERTY(int procBlockSize READ procBlockSize WRITE setprocBlockSize NOTIFY procBlockSizeChanged)
    Q_PROPERTY(int modelType READ modelType WRITE setmodelType NOTIFY modelTypeChanged)
    Q_PROPERTY(float aistrength READ aistrength WRITE setaistrength NOTIFY aistrengthChanged)
    Q_PROPERTY(float brightness READ brightness WRITE setbrightness NOTIFY brightnessChanged)
    Q_PROPERTY(float contrast READ contrast WRITE setcontrast NOTIFY contrastChanged)
    Q_PROPERTY(float shadow READ shadow WRITE setshadow NOTIFY shadowChanged)
    Q_PROPERTY(float highlight READ highlight WRITE sethighlight NOTIFY highlightChanged)
    Q_PROPERTY(float temperature READ temperature WRITE settemperature NOTIFY temperatureChanged)
    Q_PROPERTY(float tint READ tint WRITE settint NOTIFY tintChanged)
    Q_PROPERTY(float saturation READ saturation WRITE setsaturation NOTIFY saturationChanged)
    Q_PROPERTY(float vibrant READ vibrant WRITE setvibrant NOTIFY vibrantChanged)
    Q_PROPERTY(float white READ white WRITE setwhite NOTIFY whiteChanged)
    Q_PROPERTY(float black READ black WRITE setblack NOTIFY blackChanged)
    Q_PROPERTY(float adaptive_exposure READ adaptive_exposure WRITE setadaptive_exposure NOTIFY adaptive_exposureChanged)
    Q_PROPERTY(int exposure_regions READ exposure_regions WRITE setexposure_regions NOTIFY exposure_regionsChanged)
    Q_PROPERTY(float contrast_micro READ contrast_micro WRITE setcontrast_micro NOTIFY contrast_microChanged)
    Q_PROPERTY(float contrast_low READ contrast_low WRITE setcontrast_low NOTIFY contrast_lowChanged)
    Q_PROPERTY(float contrast_medium READ contrast_medium WRITE setcontrast_medium NOTIFY contrast_mediumChanged)
    Q_PROPERTY(float contrast_high READ contrast_high WRITE setcontrast_high NOTIFY contrast_highChanged)
    Q_PROPERTY(int contrast_regions READ contrast_regions WRITE setcontrast_regions NOTIFY contrast_regionsChanged)
    Q_PROPERTY(float detailSmall READ detailSmall WRITE setdetailSmall NOTIFY detailSmallChanged)
    Q_PROPERTY(float dboostSmall READ dboostSmall WRITE setdboostSmall NOTIFY dboostSmallChanged)
    Q_PROPERTY(float detailMedium READ detailMedium WRITE setdetailMedium NOTIFY detailMediumChanged)
    Q_PROPERTY(float dboostMedium READ dboostMedium WRITE setdboostMedium NOTIFY dboostMediumChanged)
    Q_PROPERTY(float detailLarge READ detailLarge WRITE setdetailLarge NOTIFY detailLargeChanged)
    Q_PROPERTY(float dboostLarge READ dboostLarge WRITE setdboostLarge NOTIFY dboostLargeChanged)
    Q_PROPERTY(float deblur READ deblur WRITE setdeblur NOTIFY deblurChanged)
    Q_PROPERTY(float denoise READ denoise WRITE setdenoise NOTIFY denoiseChanged)
    Q_PROPERTY(float hlSat READ hlSat WRITE sethlSat NOTIFY hlSatChanged)
    Q_PROPERTY(float hlHue READ hlHue WRITE sethlHue NOTIFY hlHueChanged)
    Q_PROPERTY(float sdSat READ sdSat WRITE setsdSat NOTIFY sdSatChanged)
    Q_PROPERTY(float sdHue READ sdHue WRITE setsdHue NOTIFY sdHueChanged)
    Q_PROPERTY(float midPoint READ midPoint WRITE setmidPoint NOTIFY midPointChanged)
    Q_PROPERTY(float amount READ amount WRITE setamount NOTIFY amountChanged)
    Q_PROPERTY(float midpoint READ midpoint WRITE setmidpoint NOTIFY midpointChanged)
    Q_PROPERTY(float transition READ transition WRITE settransition NOTIFY transitionChanged)
    Q_PROPERTY(float roundness READ roundness WRITE setroundness NOTIFY roundnessChanged)
    Q_PROPERTY(QColor color READ color WRITE setcolor NOTIFY colorChanged)
    Q_PROPERTY(QPointF vignetteLocation READ vignetteLocation WRITE setvignetteLocation NOTIFY vignetteLocationChanged)
    Q_PROPERTY(float filmgrain_strength READ filmgrain_strength WRITE setfilmgrain_strength NOTIFY filmgrain_strengthChanged)
    Q_PROPERTY(float filmgrain_size READ filmgrain_size WRITE setfilmgrain_size NOTIFY filmgrain_sizeChanged)
    Q_PROPERTY(bool filmgrain_lumOnly READ filmgrain_lumOnly WRITE setfilmgrain_lumOnly NOTIFY filmgrain_lumOnlyChanged)
    Q_PROPERTY(float opacity READ opacity WRITE setopacity NOTIFY opacityChanged)

public:
    // The modelType property and its map entry carry these as plain integers, so the numbers are
    // part of saved presets: renumbering would make an old preset choose another network.
    enum ModelType
    {
        NONE = 0, // no network
        HR = 1,   // "Standard"
        HDR = 2   // "HDR Style"
    };
    Q_ENUM(ModelType)
    // The errType of the error signal: a network that could not be applied
    // reports its model type (HR or HDR), anything else ERROR_GENERAL.
    enum ErrorType
    {
        // Shares its numbers with ModelType in the error signal. 0 is free for the general case
        // because NONE applies no network that could fail, so a new network must get a number
        // other than 0.
        ERROR_GENERAL = 0
    };
    Q_ENUM(ErrorType)

    explicit Brevio(QObject* parent = nullptr);
    ~Brevio() override;

    // The getters keep nothing of their own: a call asks for the key again, and the template
    // argument repeats the type of the property.
    bool useCPUTF() const { return paramValue<bool>(BrevioParam::useCPUTF); }
    int procBlockSize() const { return paramValue<int>(BrevioParam::procBlockSize); }
    int modelType() const { return paramValue<int>(BrevioParam::modelType); }
    // BrevioChain::settings does not read this one, so the stage keys can follow it only through
    // the input uid they are given.
    float aistrength() const { return paramValue<float>(BrevioParam::aistrength); }
    float brightness() const { return paramValue<float>(BrevioParam::brightness); }
    float contrast() const { return paramValue<float>(BrevioParam::contrast); }
    float shadow() const { return paramValue<float>(BrevioParam::shadow); }
    float highlight() const { return paramValue<float>(BrevioParam::highlight); }
    // Returns the slider, not the number the tone pass works with: BrevioChain::tone squares it
    // and keeps the sign, so 0.5 arrives as 0.25 and -0.5 as -0.25. Tint is treated alike.
    float temperature() const { return paramValue<float>(BrevioParam::temperature); }
    float tint() const { return paramValue<float>(BrevioParam::tint); }
    float saturation() const { return paramValue<float>(BrevioParam::saturation); }
    float vibrant() const { return paramValue<float>(BrevioParam::vibrant); }
    // Used twice by the chain, in the tone pass and in the detail stage's bwPoint, as is black.
    float white() const { return paramValue<float>(BrevioParam::white); }
    float black() const { return paramValue<float>(BrevioParam::black); }
    float adaptive_exposure() const { return paramValue<float>(BrevioParam::adaptive_exposure); }
    int exposure_regions() const { return paramValue<int>(BrevioParam::exposure_regions); }
    // Its squared value places the curve point at 0.04 and is also what contrastSteps takes, so
    // this band alone changes the step count.
    float contrast_micro() const { return paramValue<float>(BrevioParam::contrast_micro); }
    float contrast_low() const { return paramValue<float>(BrevioParam::contrast_low); }
    float contrast_medium() const { return paramValue<float>(BrevioParam::contrast_medium); }
    float contrast_high() const { return paramValue<float>(BrevioParam::contrast_high); }
    int contrast_regions() const { return paramValue<int>(BrevioParam::contrast_regions); }
    // The small band has the steepest gain: 0.5 gives 1 + 3 x 0.5 = 2.5, where the medium band
    // gives 2.4 and the large one 2.2. Below 0 the three share the slope 1, so -0.5 gives 0.5.
    float detailSmall() const { return paramValue<float>(BrevioParam::detailSmall); }
    // Ends up as an exponent in the detail shader: 1 gives 1 / (1 + 1) = 0.5. The medium and large
    // bands damp the boost by 0.8 and 0.6, which gives about 0.56 and 0.63.
    float dboostSmall() const { return paramValue<float>(BrevioParam::dboostSmall); }
    float detailMedium() const { return paramValue<float>(BrevioParam::detailMedium); }
    float dboostMedium() const { return paramValue<float>(BrevioParam::dboostMedium); }
    float detailLarge() const { return paramValue<float>(BrevioParam::detailLarge); }
    float dboostLarge() const { return paramValue<float>(BrevioParam::dboostLarge); }
    // Has no place in DetailUniforms; the settings carry it separately, and the detail key hashes
    // it.
    float deblur() const { return paramValue<float>(BrevioParam::deblur); }
    float denoise() const { return paramValue<float>(BrevioParam::denoise); }
    // Squared on its way to the split tone, so 0.5 gives a quarter of the saturation that 1 gives.
    float hlSat() const { return paramValue<float>(BrevioParam::hlSat); }
    float hlHue() const { return paramValue<float>(BrevioParam::hlHue); }
    float sdSat() const { return paramValue<float>(BrevioParam::sdSat); }
    float sdHue() const { return paramValue<float>(BrevioParam::sdHue); }
    // Higher values move both split-tone thresholds down, so more of the tones count as
    // highlights.
    float midPoint() const { return paramValue<float>(BrevioParam::midPoint); }
    float amount() const { return paramValue<float>(BrevioParam::amount); }
    // Differs from midPoint in the case of one letter, and both are float, so taking one for the
    // other compiles.
    float midpoint() const { return paramValue<float>(BrevioParam::midpoint); }
    float transition() const { return paramValue<float>(BrevioParam::transition); }
    float roundness() const { return paramValue<float>(BrevioParam::roundness); }
    QColor color() const { return paramValue<QColor>(BrevioParam::color); }
    QPointF vignetteLocation() const { return paramValue<QPointF>(BrevioParam::vignetteLocation); }
    // The chain halves this value: 1 arrives as grainStrength 0.5.
    float filmgrain_strength() const { return paramValue<float>(BrevioParam::filmgrain_strength); }
    float filmgrain_size() const { return paramValue<float>(BrevioParam::filmgrain_size); }
    // Settings starts with true for this flag, but a map without the key makes it false, since
    // BrevioChain::settings assigns it in any case.
    bool filmgrain_lumOnly() const { return paramValue<bool>(BrevioParam::filmgrain_lumOnly); }
    // 1 means no fade. A map without the key reads as 0 in BrevioChain::settings, the opposite
    // end, so a map passed there needs this entry.
    float opacity() const { return paramValue<float>(BrevioParam::opacity); }

signals:
    // Qt takes the parameter of a NOTIFY signal to be the property's new value, so its type must
    // stay the property's own.
    void useCPUTFChanged(bool value);
    void procBlockSizeChanged(int value);
    void modelTypeChanged(int value);
    void aistrengthChanged(float value);
    void brightnessChanged(float value);
    void contrastChanged(float value);
    void shadowChanged(float value);
    void highlightChanged(float value);
    void temperatureChanged(float value);
    void tintChanged(float value);
    void saturationChanged(float value);
    void vibrantChanged(float value);
    void whiteChanged(float value);
    void blackChanged(float value);
    void adaptive_exposureChanged(float value);
    void exposure_regionsChanged(int value);
    void contrast_microChanged(float value);
    void contrast_lowChanged(float value);
    void contrast_mediumChanged(float value);
    void contrast_highChanged(float value);
    void contrast_regionsChanged(int value);
    void detailSmallChanged(float value);
    void dboostSmallChanged(float value);
    void detailMediumChanged(float value);
    void dboostMediumChanged(float value);
    void detailLargeChanged(float value);
    void dboostLargeChanged(float value);
    void deblurChanged(float value);
    void denoiseChanged(float value);
    void hlSatChanged(float value);
    void hlHueChanged(float value);
    void sdSatChanged(float value);
    void sdHueChanged(float value);
    void midPointChanged(float value);
    void amountChanged(float value);
    void midpointChanged(float value);
    void transitionChanged(float value);
    void roundnessChanged(float value);
    void colorChanged(QColor value);
    void vignetteLocationChanged(QPointF value);
    void filmgrain_strengthChanged(float value);
    void filmgrain_sizeChanged(float value);
    void filmgrain_lumOnlyChanged(bool value);
    void opacityChanged(float value);

public slots:
    // A setter's key, value and signal are joined only in this call. The compiler checks the types
    // and not the names, so with another property's key or signal of the same type it would still
    // build, and would write or announce the wrong property. Nothing is clamped here; the ranges
    // went to defineParam in the constructor.
    void setuseCPUTF(bool value) { setParamAndNotify(BrevioParam::useCPUTF, value, &Brevio::useCPUTFChanged); }
    void setprocBlockSize(int value) { setParamAndNotify(BrevioParam::procBlockSize, value, &Brevio::procBlockSizeChanged); }
    void setmodelType(int value) { setParamAndNotify(BrevioParam::modelType, value, &Brevio::modelTypeChanged); }
    void setaistrength(float value) { setParamAndNotify(BrevioParam::aistrength, value, &Brevio::aistrengthChanged); }
    void setbrightness(float value) { setParamAndNotify(BrevioParam::brightness, value, &Brevio::brightnessChanged); }
    // Contrast of the tone pass, apart from the four band sliders below: it is in neither stage
    // key, so a change leaves the cached contrast and detail results usable.
    void setcontrast(float value) { setParamAndNotify(BrevioParam::contrast, value, &Brevio::contrastChanged); }
    void setshadow(float value) { setParamAndNotify(BrevioParam::shadow, value, &Brevio::shadowChanged); }
    void sethighlight(float value) { setParamAndNotify(BrevioParam::highlight, value, &Brevio::highlightChanged); }
    void settemperature(float value) { setParamAndNotify(BrevioParam::temperature, value, &Brevio::temperatureChanged); }
    void settint(float value) { setParamAndNotify(BrevioParam::tint, value, &Brevio::tintChanged); }
    void setsaturation(float value) { setParamAndNotify(BrevioParam::saturation, value, &Brevio::saturationChanged); }
    void setvibrant(float value) { setParamAndNotify(BrevioParam::vibrant, value, &Brevio::vibrantChanged); }
    // Besides the tone pass this reaches the detail key, so the detail stage's result has to be
    // made anew, whereas its smoothed bands and the contrast result keep their keys.
    void setwhite(float value) { setParamAndNotify(BrevioParam::white, value, &Brevio::whiteChanged); }
    void setblack(float value) { setParamAndNotify(BrevioParam::black, value, &Brevio::blackChanged); }
    void setadaptive_exposure(float value) { setParamAndNotify(BrevioParam::adaptive_exposure, value, &Brevio::adaptive_exposureChanged); }
    void setexposure_regions(int value) { setParamAndNotify(BrevioParam::exposure_regions, value, &Brevio::exposure_regionsChanged); }
    // A band slider changes the contrast key and, through it, the detail key and the key of the
    // smoothed bands, so everything from the contrast stage on is renewed.
    void setcontrast_micro(float value) { setParamAndNotify(BrevioParam::contrast_micro, value, &Brevio::contrast_microChanged); }
    // A change can be signalled and still leave the stage keys alone: from 0.501 to 0.504 the map
    // is written, but both values key as 50.
    void setcontrast_low(float value) { setParamAndNotify(BrevioParam::contrast_low, value, &Brevio::contrast_lowChanged); }
    void setcontrast_medium(float value) { setParamAndNotify(BrevioParam::contrast_medium, value, &Brevio::contrast_mediumChanged); }
    void setcontrast_high(float value) { setParamAndNotify(BrevioParam::contrast_high, value, &Brevio::contrast_highChanged); }
    void setcontrast_regions(int value) { setParamAndNotify(BrevioParam::contrast_regions, value, &Brevio::contrast_regionsChanged); }
    // Touches the detail key only. The smoothed bands are cached under the contrast key, so moving
    // this slider can reuse them.
    void setdetailSmall(float value) { setParamAndNotify(BrevioParam::detailSmall, value, &Brevio::detailSmallChanged); }
    void setdboostSmall(float value) { setParamAndNotify(BrevioParam::dboostSmall, value, &Brevio::dboostSmallChanged); }
    void setdetailMedium(float value) { setParamAndNotify(BrevioParam::detailMedium, value, &Brevio::detailMediumChanged); }
    // A negative boost takes the other formula: -1 gives 1 + 0.8 = 1.8, the reciprocal of what 1
    // gives.
    void setdboostMedium(float value) { setParamAndNotify(BrevioParam::dboostMedium, value, &Brevio::dboostMediumChanged); }
    void setdetailLarge(float value) { setParamAndNotify(BrevioParam::detailLarge, value, &Brevio::detailLargeChanged); }
    void setdboostLarge(float value) { setParamAndNotify(BrevioParam::dboostLarge, value, &Brevio::dboostLargeChanged); }
    void setdeblur(float value) { setParamAndNotify(BrevioParam::deblur, value, &Brevio::deblurChanged); }
    // Part of neither stage key, as the suppression is applied in the finishing, after the cached
    // stages.
    void setdenoise(float value) { setParamAndNotify(BrevioParam::denoise, value, &Brevio::denoiseChanged); }
    void sethlSat(float value) { setParamAndNotify(BrevioParam::hlSat, value, &Brevio::hlSatChanged); }
    // The hue alone switches nothing on: split toning runs only when one of the two squared
    // saturations exceeds 0.001.
    void sethlHue(float value) { setParamAndNotify(BrevioParam::hlHue, value, &Brevio::hlHueChanged); }
    void setsdSat(float value) { setParamAndNotify(BrevioParam::sdSat, value, &Brevio::sdSatChanged); }
    void setsdHue(float value) { setParamAndNotify(BrevioParam::sdHue, value, &Brevio::sdHueChanged); }
    void setmidPoint(float value) { setParamAndNotify(BrevioParam::midPoint, value, &Brevio::midPointChanged); }
    void setamount(float value) { setParamAndNotify(BrevioParam::amount, value, &Brevio::amountChanged); }
    void setmidpoint(float value) { setParamAndNotify(BrevioParam::midpoint, value, &Brevio::midpointChanged); }
    void settransition(float value) { setParamAndNotify(BrevioParam::transition, value, &Brevio::transitionChanged); }
    void setroundness(float value) { setParamAndNotify(BrevioParam::roundness, value, &Brevio::roundnessChanged); }
    void setcolor(const QColor& value) { setParamAndNotify(BrevioParam::color, value, &Brevio::colorChanged); }
    void setvignetteLocation(const QPointF& value) { setParamAndNotify(BrevioParam::vignetteLocation, value, &Brevio::vignetteLocationChanged); }
    void setfilmgrain_strength(float value) { setParamAndNotify(BrevioParam::filmgrain_strength, value, &Brevio::filmgrain_strengthChanged); }
    void setfilmgrain_size(float value) { setParamAndNotify(BrevioParam::filmgrain_size, value, &Brevio::filmgrain_sizeChanged); }
    void setfilmgrain_lumOnly(bool value) { setParamAndNotify(BrevioParam::filmgrain_lumOnly, value, &Brevio::filmgrain_lumOnlyChanged); }
    // Below 1, BrevioCpu::finish blends each row with the image before the AI step, but only if
    // that image has the same size and three 16-bit channels; otherwise it leaves the fade out.
    void setopacity(float value) { setParamAndNotify(BrevioParam::opacity, value, &Brevio::opacityChanged); }
};
