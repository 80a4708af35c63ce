#pragma once
#include "corvane_global.h"
#include <QtCore/QString>

// Why ImageIOManager::loadFile gave no image, for the words a user is shown.
enum class ImageReadFailure
{
    None,
    Unreadable,    // the file cannot be opened for reading (missing, permissions)
    NotAFile,      // a folder, a pipe, a device: refused before it is opened
    UnknownFormat, // no reader knows it
    Unsupported,   // a reader knows its format, but it is sound and stored in a form the reader
                   // lacks (a TIFF layout, a JPEG process, five channels)
    Damaged,       // a reader knows it but its content is broken or cut short
    TooLarge,      // more pixels than the memory budget allows
    NeedsProc      // its format's reader opens files by name only, through /proc, which is not mounted
};

// The reason of the last ImageIOManager::loadFile(path, spec, ...) on the
// calling thread (None after a read that gave an image). Reads run on worker
// threads side by side, so each thread keeps its own.
CORVANE_EXPORT ImageReadFailure lastImageReadFailure();

// With Unsupported: what the file uses that the reader lacks, in a user's
// words ("lossless JPEG coding", "a JPEG of 12-bit samples"), when the reader
// can name it; empty otherwise. Kept per thread with the reason.
CORVANE_EXPORT QString lastImageReadUnsupported();
