#pragma once
#include "corvane_global.h"

// Why ImageIOManager::loadFile gave no image, for the words a user is shown.
enum class ImageReadFailure
{
    None,
    Unreadable,    // the file cannot be opened for reading (missing, permissions)
    NotAFile,      // a folder, a pipe, a device: refused before it is opened
    UnknownFormat, // no reader knows it, or a kind of image none supports
    Damaged,       // a reader knows it but its content is broken or cut short
    TooLarge       // more pixels than the memory budget allows
};

// The reason of the last ImageIOManager::loadFile(path, spec, ...) on the
// calling thread (None after a read that gave an image). Reads run on worker
// threads side by side, so each thread keeps its own.
CORVANE_EXPORT ImageReadFailure lastImageReadFailure();
