#pragma once
#include "corvane_global.h"
#include <cstddef>

// Why a save gave no file, for the words a user is shown.
enum class ImageWriteFailure
{
    None,               // no reason known (the writer's own failure, a damaged page to copy)
    NoSpace,            // the disk or the user's quota is full
    ReadOnlyFolder,     // the folder cannot take a new file (read-only, no permission)
    MissingFolder,      // the folder does not exist (removed, or a file in its place)
    NotReplaced,        // the new file is complete but cannot take the old one's place
    AttributesNotKept,  // the file saved over cannot keep its owner, group or attributes
    MetadataUnreadable, // the original photo's metadata cannot be read to be carried over
    PageNotKept,        // a save over a multi-page TIFF cannot copy one of its other pages
    PicturesNotKept,    // a save over a file of several pictures (an animated PNG, a multi-picture JPEG)
                        // would keep only one
    PreviewFirst,       // a save over a TIFF whose photograph follows a reduced-resolution first page
    SampleWidthNotKept, // a save over a TIFF whose samples the writer cannot write at their width
    InUse               // another save writes into the file in place at this moment
};

// The reason of the last failed write on the calling thread since
// clearImageWriteFailure(). Saves run on pool threads side by side, so each
// thread keeps its own.
CORVANE_EXPORT ImageWriteFailure lastImageWriteFailure();
CORVANE_EXPORT void clearImageWriteFailure();
// Notes why a write fails. The first reason noted after a clear holds: it is
// the cause, later ones its consequences.
CORVANE_EXPORT void noteImageWriteFailure(ImageWriteFailure why);
// The reason a system error number of a file operation stands for (None for
// one that names no reason a user can act on).
CORVANE_EXPORT ImageWriteFailure imageWriteFailureOf(int error);
// Writes all of `size` bytes to a descriptor, retrying interrupted calls,
// in pieces of 1 MiB: some kernels copy one write of a whole image into the
// page cache many times slower than the same bytes in pieces. On failure the
// reason is noted and false returned (errno tells the system's error).
CORVANE_EXPORT bool writeFully(int fd, const void* data, size_t size);
