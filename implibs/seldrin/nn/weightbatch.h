#pragma once
#include "seldrin/seldrin_global.h"
#include <QtCore/QString>

// Converts weight archives to file pairs in bulk.
// Threads: the processing thread (its context current).
class SELDRIN_EXPORT WEIGHTbatch
{
public:
    // Every *.npz below the folder, subfolders included, gets its pair beside it;
    // an archive that cannot be read is reported and the walk goes on.
    static void npz2bin(QString folder);
};
