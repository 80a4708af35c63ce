#pragma once
#include <QtCore/QPointF>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVector>
#include <QtGui/QColor>

// The AI adjustment's parameters, each key spelled once. A row gives the key
// (also the name of its property, getter, setter and change signal), its type,
// its default, its range and whether QML sees it as a property. A range is
// that of the parameter's control in the panel; values from presets are
// clamped into it. The order is that of the properties.
//
// Everything that names a parameter reads this table: the effect defines its
// parameters from it, its getters and setters, the worker and the benchmarks
// use BrevioParam::<key> (a misspelled key does not compile), and the panel
// takes its ranges from the QML singleton BrevioParams.
#define BREVIO_PARAMS(X)                                                           \
    X(useCPUTF, bool, false, unbounded, withProperty)                              \
    X(procBlockSize, int, 1, unbounded, withProperty)                              \
    /* Brevio::NONE to Brevio::HDR. */                                             \
    X(modelType, int, 0, range(0, 2), withProperty)                                \
    X(aistrength, float, 1.0f, range(0, 1), withProperty)                          \
    X(brightness, float, 0.f, range(-1, 1), withProperty)                          \
    X(contrast, float, 0.f, range(-1, 1), withProperty)                            \
    X(shadow, float, 0.f, range(-1, 1), withProperty)                              \
    X(highlight, float, 0.f, range(-1, 1), withProperty)                           \
    X(temperature, float, 0.f, range(-1, 1), withProperty)                         \
    X(tint, float, 0.f, range(-1, 1), withProperty)                                \
    X(saturation, float, 0.f, range(-1, 1), withProperty)                          \
    X(vibrant, float, 0.f, unbounded, withProperty)                                \
    X(white, float, 0.f, range(-1, 1), withProperty)                               \
    X(black, float, 0.f, range(-1, 1), withProperty)                               \
    X(adaptive_exposure, float, 0.f, unbounded, withProperty)                      \
    X(exposure_regions, int, 1, unbounded, withProperty)                           \
    /* Kept in presets, read by nothing; no property. */                           \
    X(detail, float, 0.f, unbounded, noProperty)                                   \
    X(detailBoost, float, 0.f, unbounded, noProperty)                              \
    X(contrast_micro, float, 0.f, range(-1, 1), withProperty)                      \
    X(contrast_low, float, 0.f, range(-1, 1), withProperty)                        \
    X(contrast_medium, float, 0.f, range(-1, 1), withProperty)                     \
    X(contrast_high, float, 0.f, range(-1, 1), withProperty)                       \
    X(contrast_regions, int, 12, unbounded, withProperty)                          \
    X(detailSmall, float, 0.f, range(-1, 1), withProperty)                         \
    X(dboostSmall, float, 0.f, range(-1, 1), withProperty)                         \
    X(detailMedium, float, 0.f, range(-1, 1), withProperty)                        \
    X(dboostMedium, float, 0.f, range(-1, 1), withProperty)                        \
    X(detailLarge, float, 0.f, range(-1, 1), withProperty)                         \
    X(dboostLarge, float, 0.f, range(-1, 1), withProperty)                         \
    X(deblur, float, 0.f, range(0, 1), withProperty)                               \
    X(denoise, float, 0.01f, range(0, 1), withProperty)                            \
    X(hlSat, float, 0.f, range(0, 1), withProperty)                                \
    X(hlHue, float, 0.15f, range(0, 1), withProperty)                              \
    X(sdSat, float, 0.f, range(0, 1), withProperty)                                \
    X(sdHue, float, 0.65f, range(0, 1), withProperty)                              \
    /* The split-tone balance; "midpoint" below is another parameter. */           \
    X(midPoint, float, 0.f, range(-1, 1), withProperty)                            \
    X(amount, float, 0.5f, unbounded, withProperty)                                \
    X(midpoint, float, 0.7f, unbounded, withProperty)                              \
    X(transition, float, 0.6f, unbounded, withProperty)                            \
    X(roundness, float, 0.5f, unbounded, withProperty)                             \
    X(color, QColor, QColor(0, 0, 0, 255), unbounded, withProperty)                \
    X(vignetteLocation, QPointF, QPointF(0.5, 0.5), unbounded, withProperty)       \
    X(filmgrain_strength, float, 0.f, range(0, 1), withProperty)                   \
    X(filmgrain_size, float, 2.0f, range(0, 8), withProperty)                      \
    X(filmgrain_lumOnly, bool, true, unbounded, withProperty)                      \
    X(opacity, float, 1.0f, range(0, 1), withProperty)

// The keys: BrevioParam::aistrength is "aistrength".
namespace BrevioParam {
#define BREVIO_PARAM_KEY(key, Type, value, limits, exposure) inline const QString key = QStringLiteral(#key);
BREVIO_PARAMS(BREVIO_PARAM_KEY)
#undef BREVIO_PARAM_KEY
}

// The table at run time, for the effect's definitions, the panel and the tests.
namespace BrevioParams {
struct Range
{
    bool bounded;
    double minimum;
    double maximum;
};
constexpr Range unbounded{false, 0.0, 0.0};
constexpr Range range(double minimum, double maximum)
{
    return {true, minimum, maximum};
}
constexpr bool withProperty = true;
constexpr bool noProperty = false;

struct Row
{
    QString key;
    int type; // the QMetaType id
    QVariant defaultValue;
    Range range;
    bool hasProperty;
};

// Every row, in the table's order.
const QVector<Row>& rows();
// The row of key (case matters), or null.
const Row* find(const QString& key);
}
