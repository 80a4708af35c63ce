#pragma once
#include "imageio/colormanagementsystem.h"
#include "corvane_global.h"
#include "imageio/timagespec.h"
#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QVariant>
#include <QtCore/QVariantMap>
#include <QtGui/QColor>
#include <QtGui/QVector3D>

// The colour state of the running program: the process-wide colour manager, the
// working gamma and profile bytes, and the small colour helpers built on them.
// Everything lives in static members; an object carries nothing of its own.
// Threads: set on the GUI thread at start; conversions from any thread go through the colour manager's own lock.
class CORVANE_EXPORT Workspace : public QObject
{
    Q_OBJECT
public:
    Workspace();
    ~Workspace() override;

    static ColorManagementSystem& colorManagmentSystem();
    static float workingGamma();
    static void setWorkingGamma(float gamma);
    static QByteArray workingICCData();
    // Reads the profile file and makes it the working profile (built-in sRGB
    // when the file cannot be read). Transforms made before are kept.
    static void setWorkingColorProfile(const QString& path);
    // Appends a display profile made from ICC bytes to the colour manager.
    static void setDeviceColorProfile(const char* bytes, uint count);

    static TImageSpec& fileInfo();
    static QVariantMap& metaInfo();
    bool setMetaInfo();

    // A new GL_TEXTURE_3D lookup table of n^3 16-bit RGB nodes between sRGB and
    // the working space; needs a current OpenGL context.
    static uint gen3DLutSRGBWorkingRGB(bool toWorking, int n);

    static QColor sRGB2WorkingRGB(const QColor& colour, bool toWorking);
    static QList<QVariant> sRGB2WorkingRGB(const QList<QVariant>& colours, bool toWorking);

    // H in degrees, S and L in 0..1; R, G and B in 0..255.
    static float Hue2RGB(float p, float q, float h);
    static QVector3D HSL2RGB(const QVector3D& hsl);
    static QVector3D RGB2HSL(const QVector3D& rgb);

    static ColorManagementSystem m_colorManagementSystem;
    static float m_workingGamma;
    static QByteArray m_workingICCData;
    static TImageSpec m_fileInfo;
    static QVariantMap qMetaInfo;
};
