#pragma once
#include "corvane_global.h"
#include <OpenImageIO/imageio.h>

// Numeric attributes of an image specification read whatever number type they
// were stored with: the writers store resolutions as integers or floats, files
// bring them as rationals (floats) or shorts, and OpenImageIO's own typed
// getters return the default for any type but their own.
class CORVANE_EXPORT TSpecAttributes
{
public:
    static bool number(const OIIO::ImageSpec& spec, const char* name, double& value);
    static float getFloat(const OIIO::ImageSpec& spec, const char* name, float defaultValue);
    static int getInt(const OIIO::ImageSpec& spec, const char* name, int defaultValue);
};
