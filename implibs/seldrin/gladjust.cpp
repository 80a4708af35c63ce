/*
 * Feeds a colour image and its separately adjusted luma to one shader draw that makes a new image;
 * the compensation switch travels as the int 0 or 1.
 */
#include "gladjust.h"
#include "seldrinpass_p.h"

using namespace SeldrinPass;

TSFbo GLAdjust::adjustRGBfromY(const TSFbo& colour, const TSFbo& adjustedY, float satFactor, bool satCompensation)
{
    if (isEmpty(colour) || isEmpty(adjustedY))
        return TSFbo();
    return drawNew(corvaneShader("rgbadjbyy.frag"), colour, 0, {{"inputRGBA", colour}, {"adjustedY", adjustedY}},
                   [&](QOpenGLShaderProgram* p) {
                       p->setUniformValue("satAlpha", satFactor);
                       p->setUniformValue("satComp", int(satCompensation));
                   });
}
