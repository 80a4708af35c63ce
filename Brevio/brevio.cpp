#include "brevio.h"

Brevio::Brevio(QObject* parent)
    : TEffectROIMat(QStringLiteral("Brevio"), TEBase::ver(1, 0), parent, false)
{
    // A range is that of the parameter's control in the panel; values from
    // presets are clamped into it.
    defineParam<bool>(QStringLiteral("useCPUTF"), false);
    defineParam<int>(QStringLiteral("procBlockSize"), 1);
    defineParam<int>(QStringLiteral("modelType"), int(NONE), NONE, HDR);
    defineParam<float>(QStringLiteral("aistrength"), 1.0f, 0.0, 1.0);
    defineParam<float>(QStringLiteral("brightness"), 0.f, -1.0, 1.0);
    defineParam<float>(QStringLiteral("contrast"), 0.f, -1.0, 1.0);
    defineParam<float>(QStringLiteral("shadow"), 0.f, -1.0, 1.0);
    defineParam<float>(QStringLiteral("highlight"), 0.f, -1.0, 1.0);
    defineParam<float>(QStringLiteral("temperature"), 0.f, -1.0, 1.0);
    defineParam<float>(QStringLiteral("tint"), 0.f, -1.0, 1.0);
    defineParam<float>(QStringLiteral("saturation"), 0.f, -1.0, 1.0);
    defineParam<float>(QStringLiteral("vibrant"), 0.f);
    defineParam<float>(QStringLiteral("white"), 0.f, -1.0, 1.0);
    defineParam<float>(QStringLiteral("black"), 0.f, -1.0, 1.0);
    defineParam<float>(QStringLiteral("adaptive_exposure"), 0.f);
    defineParam<int>(QStringLiteral("exposure_regions"), 1);
    // Kept in presets, read by nothing; no property.
    defineParam<float>(QStringLiteral("detail"), 0.f);
    defineParam<float>(QStringLiteral("detailBoost"), 0.f);
    defineParam<float>(QStringLiteral("contrast_micro"), 0.f, -1.0, 1.0);
    defineParam<float>(QStringLiteral("contrast_low"), 0.f, -1.0, 1.0);
    defineParam<float>(QStringLiteral("contrast_medium"), 0.f, -1.0, 1.0);
    defineParam<float>(QStringLiteral("contrast_high"), 0.f, -1.0, 1.0);
    defineParam<int>(QStringLiteral("contrast_regions"), 12);
    defineParam<float>(QStringLiteral("detailSmall"), 0.f, -1.0, 1.0);
    defineParam<float>(QStringLiteral("dboostSmall"), 0.f, -1.0, 1.0);
    defineParam<float>(QStringLiteral("detailMedium"), 0.f, -1.0, 1.0);
    defineParam<float>(QStringLiteral("dboostMedium"), 0.f, -1.0, 1.0);
    defineParam<float>(QStringLiteral("detailLarge"), 0.f, -1.0, 1.0);
    defineParam<float>(QStringLiteral("dboostLarge"), 0.f, -1.0, 1.0);
    defineParam<float>(QStringLiteral("deblur"), 0.f, 0.0, 1.0);
    defineParam<float>(QStringLiteral("denoise"), 0.01f, 0.0, 1.0);
    defineParam<float>(QStringLiteral("hlSat"), 0.f, 0.0, 1.0);
    defineParam<float>(QStringLiteral("hlHue"), 0.15f, 0.0, 1.0);
    defineParam<float>(QStringLiteral("sdSat"), 0.f, 0.0, 1.0);
    defineParam<float>(QStringLiteral("sdHue"), 0.65f, 0.0, 1.0);
    defineParam<float>(QStringLiteral("midPoint"), 0.f, -1.0, 1.0);
    defineParam<float>(QStringLiteral("amount"), 0.5f);
    defineParam<float>(QStringLiteral("midpoint"), 0.7f);
    defineParam<float>(QStringLiteral("transition"), 0.6f);
    defineParam<float>(QStringLiteral("roundness"), 0.5f);
    defineParam<QColor>(QStringLiteral("color"), QColor(0, 0, 0, 255));
    defineParam<QPointF>(QStringLiteral("vignetteLocation"), QPointF(0.5, 0.5));
    defineParam<float>(QStringLiteral("filmgrain_strength"), 0.f, 0.0, 1.0);
    defineParam<float>(QStringLiteral("filmgrain_size"), 2.0f, 0.0, 8.0);
    defineParam<bool>(QStringLiteral("filmgrain_lumOnly"), true);
    defineParam<float>(QStringLiteral("opacity"), 1.0f, 0.0, 1.0);
    finalizeConstructor();
}

Brevio::~Brevio() = default;
