#pragma once
#include "corvane_global.h"
#include <QtCore/QString>

// The process-wide folders the library finds its files in. They live in the
// lowest layer that reads them (resource descriptions, an image layer's stored
// levels, the user's own lens database), so no lower layer reaches up to the
// library entry for them: the library's start (Corvane::init) fills them, and
// Corvane's folder accessors and members are these same strings.
// Threads: written on the GUI thread at start (and when the user moves the
// model cache), only read afterwards.
struct CORVANE_EXPORT TFolders
{
    // The user's data folder (the lens database under "lensfun/version_1").
    static QString userData;
    // The program's data folder.
    static QString appData;
    // The model cache folder "tgrc": network weights, models and resource descriptions.
    static QString tgrc;
};
