#pragma once
#include "corvane_global.h"
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <lcms2.h>

// One ICC profile opened by Little CMS. It keeps a private copy of the bytes it
// was opened from, so that a copy of the object can open its own handle.
class CORVANE_EXPORT ColorProfile
{
public:
    // Little CMS's built-in sRGB, without bytes.
    ColorProfile();
    ColorProfile(const char* data, int size);
    ColorProfile(const ColorProfile& other);
    ColorProfile& operator=(const ColorProfile& other);
    ~ColorProfile();

    // Opens a profile from a copy of the bytes, replacing the one held before;
    // without bytes it takes the built-in sRGB. False when no profile resulted
    // (corrupt bytes): the object then holds no profile.
    bool open(const char* data, int size);

    cmsHPROFILE profile() const { return m_profile; }
    const char* iccData() const { return m_iccData; }
    int iccSize() const { return m_iccSize; }

    // The English description the profile gives of itself, empty when none.
    static QString description(cmsHPROFILE profile);

    // The bytes of a matrix-and-curve profile whose colours are `exponent`
    // powers of linear light (linear = sample ^ exponent; for 0, sRGB's
    // curve), of the primaries and white point given as x, y pairs (white,
    // red, green, blue) or, for null, sRGB's; a grey profile of that curve
    // for `grey`. It names itself `name`. Empty when the chromaticities
    // describe no RGB space.
    static QByteArray ofCurveAndPrimaries(double exponent, const double* chromaticities, bool grey,
                                          const QString& name);

private:
    void release();

    cmsHPROFILE m_profile = nullptr;
    char* m_iccData = nullptr;
    int m_iccSize = 0;
};
