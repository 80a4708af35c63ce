#pragma once
#include <QtCore/QString>

// The effects' parameter and state keys that leave the class defining them
// for its worker, a derived class or a helper (the layer tree's are
// TTREENODE_KEYS', ttreenodekeys.h). A row is the key's name, which is also
// its text: EffectKey::cropSize is "cropSize", so a misspelled key does not
// compile instead of reading as 0. The texts are those of saved projects and
// presets. The image types' crop helper reads a row too, so the table rests
// on nothing but Qt. Keys used within one class's own files stay there;
// tests/corvane/ttreenodekeys fails on a parameter or state key spelled in
// two classes' files anywhere in Corvane.
#define EFFECT_KEYS(X)                                                                        \
    /* TEffectProject's crop, which its worker applies; the crop helper's map */              \
    /* (CvUtils::cropRotateRGBA) names its crop size cropSize too */                          \
    X(cropSize)                                                                               \
    X(cropRotation)                                                                           \
    X(cropScale)                                                                              \
    X(cropCenterOffset)                                                                       \
    /* TEffectProject's healing strokes, tool and alpha choice, which its worker reads */     \
    X(healingCmdList)                                                                         \
    X(activeTool)                                                                             \
    X(useInputAlphaAsRootMask)                                                                \
    /* TEffectProject's lens corrections, which its worker and the region effects' */         \
    /* correction stage (TEffectROICorrection) read */                                        \
    X(autoCorrection)                                                                         \
    X(distortion)                                                                             \
    X(caR)                                                                                    \
    X(caB)                                                                                    \
    X(vignettingA)                                                                            \
    X(vignettingM)                                                                            \
    X(pvertical)                                                                              \
    X(phorizontal)                                                                            \
    /* The region effects' preview brightening (TEffectROI, TEffectROIMat), their workers' */ \
    X(autoBrightenMode)                                                                       \
    /* TEffectWorker's processed input preview, which the project's worker keeps too */       \
    X(inputPreviewerFboUid)

namespace EffectKey {
#define EFFECT_KEY(key) inline const QString key = QStringLiteral(#key);
EFFECT_KEYS(EFFECT_KEY)
#undef EFFECT_KEY
}
