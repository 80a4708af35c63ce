/*
 * Declares a QObject whose properties all read from a single QColor member, so no second copy of a
 * component has to be kept in step. Writing one property may move several others, and their notify
 * signals make QML read them again. The invokable methods are helpers that leave the held colour
 * untouched.
 */
#pragma once
#include <QtCore/QObject>
#include <QtGui/QColor>

// One colour seen as RGB, HSV and alpha components in 0..1 that QML controls
// bind to and set one at a time; every component that moves is signalled.
// Threads: GUI thread.
class TColorComponents : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double alpha READ alpha WRITE setAlpha NOTIFY alphaChanged)
    Q_PROPERTY(double red READ red WRITE setRed NOTIFY redChanged)
    Q_PROPERTY(double blue READ blue WRITE setBlue NOTIFY blueChanged)
    Q_PROPERTY(double green READ green WRITE setGreen NOTIFY greenChanged)
    Q_PROPERTY(double hue READ hue WRITE setHue NOTIFY hueChanged)
    Q_PROPERTY(double saturation READ saturation WRITE setSaturation NOTIFY saturationChanged)
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(QString fullName READ fullName NOTIFY colorChanged)
public:
    explicit TColorComponents(QObject* parent = nullptr);

    double alpha() const { return m_color.alphaF(); }
    double red() const { return m_color.redF(); }
    double green() const { return m_color.greenF(); }
    double blue() const { return m_color.blueF(); }
    // An achromatic colour has hue 0.
    double hue() const;
    // This is the HSV saturation, not the HSL one: for #ff8080 it is about 0.5, where HSL gives 1.
    double saturation() const { return m_color.hsvSaturationF(); }
    double value() const { return m_color.valueF(); }
    QColor color() const { return m_color; }
    // "#rrggbb" when opaque, else "#aarrggbb".
    QString fullName() const;

    void setAlpha(double alpha);
    void setRed(double red);
    void setGreen(double green);
    void setBlue(double blue);
    void setHue(double hue);
    void setSaturation(double saturation);
    void setValue(double value);
    // Takes over alpha as well. An invalid or equal colour is ignored; otherwise all the signals
    // are sent, even for components that kept their value.
    void setColor(const QColor& color);

    Q_INVOKABLE bool isValidColor(QString name) const;
    Q_INVOKABLE QColor hsva(double h, double s, double v, double a) const;
    Q_INVOKABLE QColor hsva(double h, double s, double v) const { return hsva(h, s, v, 1.0); }
    Q_INVOKABLE bool isEqual(QColor first, QColor second) const;

signals:
    void alphaChanged();
    void redChanged();
    void blueChanged();
    void greenChanged();
    void hueChanged();
    void saturationChanged();
    void valueChanged();
    void colorChanged();

private:
    // For an RGB edit; the setter has already signalled the one component it was given.
    void emitHsvAndColor();
    void emitRgbAndColor();
    // Keeps alpha and emits nothing, so the calling setter has to signal.
    void setHsv(double h, double s, double v);

    // Starts out as an invalid QColor; setColor never puts an invalid one back.
    QColor m_color;
};
