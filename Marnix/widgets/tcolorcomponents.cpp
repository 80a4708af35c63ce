/*
 * Holds one QColor and derives each component from it. A component setter clamps its input to
 * 0..1, returns when nothing changes, stores the value and then signals. An RGB edit also signals
 * all of HSV, and the reverse, since either can move the other; alpha belongs to neither. Signals
 * follow the store, so a bound control reads the new colour.
 */
#include "widgets/tcolorcomponents.h"
#include <algorithm>
#include <cmath>

namespace {
double unit(double v)
{
    return std::clamp(v, 0.0, 1.0);
}
}

TColorComponents::TColorComponents(QObject* parent) : QObject(parent)
{
}

double TColorComponents::hue() const
{
    // QColor answers -1 for the hue of a grey, which the clamp raises to 0.
    return unit(m_color.hsvHueF());
}

QString TColorComponents::fullName() const
{
    if (m_color.alphaF() == 1.0)
        return m_color.name();
    // Red with alpha 128 gives "#80" plus "ff0000"; mid(1) drops the hash sign that name() puts in
    // front.
    return QStringLiteral("#%1").arg(m_color.alpha(), 2, 16, QLatin1Char('0')) + m_color.name().mid(1);
}

void TColorComponents::emitHsvAndColor()
{
    emit hueChanged();
    emit saturationChanged();
    emit valueChanged();
    emit colorChanged();
}

void TColorComponents::emitRgbAndColor()
{
    emit redChanged();
    emit blueChanged();
    emit greenChanged();
    emit colorChanged();
}

void TColorComponents::setHsv(double h, double s, double v)
{
    // Alpha is passed along because setHsvF would otherwise reset it to 1.
    m_color.setHsvF(h, s, v, m_color.alphaF());
}

void TColorComponents::setAlpha(double alpha)
{
    alpha = unit(alpha);
    if (alpha == this->alpha())
        return;
    m_color.setAlphaF(alpha);
    emit alphaChanged();
    emit colorChanged();
}

void TColorComponents::setRed(double red)
{
    red = unit(red);
    if (red == this->red())
        return;
    m_color.setRedF(red);
    emit redChanged();
    emitHsvAndColor();
}

void TColorComponents::setGreen(double green)
{
    green = unit(green);
    if (green == this->green())
        return;
    m_color.setGreenF(green);
    emit greenChanged();
    emitHsvAndColor();
}

void TColorComponents::setBlue(double blue)
{
    blue = unit(blue);
    if (blue == this->blue())
        return;
    m_color.setBlueF(blue);
    emit blueChanged();
    emitHsvAndColor();
}

void TColorComponents::setHue(double hue)
{
    hue = unit(hue);
    if (hue == this->hue())
        return;
    // The colour is now stored in HSV form, so a hue chosen at saturation 0 survives until the
    // saturation is raised; RGB storage would lose it.
    setHsv(hue, saturation(), value());
    emit hueChanged();
    emitRgbAndColor();
}

void TColorComponents::setSaturation(double saturation)
{
    saturation = unit(saturation);
    if (saturation == this->saturation())
        return;
    setHsv(hue(), saturation, value());
    emit saturationChanged();
    emitRgbAndColor();
}

void TColorComponents::setValue(double value)
{
    // From 0.500, a step to 0.503 is dropped and one to 0.510 is taken.
    value = unit(value);
    // Value sliders jitter; small steps are not a change.
    if (std::abs(value - this->value()) < 0.005)
        return;
    setHsv(hue(), saturation(), value);
    emit valueChanged();
    emitRgbAndColor();
}

void TColorComponents::setColor(const QColor& color)
{
    // QColor's comparison includes the colour model, so the same shade arriving as RGB after an
    // HSV edit still counts as a change.
    if (!color.isValid() || color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    emit hueChanged();
    emit saturationChanged();
    emit valueChanged();
    emit redChanged();
    emit greenChanged();
    emit blueChanged();
    emit alphaChanged();
}

bool TColorComponents::isValidColor(QString name) const
{
    return QColor::isValidColor(name);
}

QColor TColorComponents::hsva(double h, double s, double v, double a) const
{
    return QColor::fromHsvF(h, s, v, a);
}

bool TColorComponents::isEqual(QColor first, QColor second) const
{
    return first == second;
}
