#pragma once

namespace pravik {

struct GlVersion
{
    int major = 0;
    int minor = 0;
};

// Reads the leading "major.minor" of an OpenGL version text ("4.5 (Core
// Profile) Mesa 22.3.6", "3.3.0 NVIDIA 535.1"). False when the text does not
// start that way.
bool parseGlVersion(const char* text, GlVersion* version);

// True when the text names a version of at least major.minor. The numbers are
// compared, not the text: a byte order would reject "3.3 (Compatibility
// Profile)" and every "10.x" driver.
bool meetsGlVersion(const char* text, int major, int minor);

}
