#pragma once
#include <OpenImageIO/imageio.h>
#include <functional>
#include <string>
#include <vector>

class TAtomicFile;

// Runs an OpenImageIO writer for the file's format into memory and stores the
// bytes through the temporary file's descriptor with checked writes: some of
// its format writers do not report a write that failed (a full disk), which
// would let a truncated file replace the target, and none is given the
// temporary file's name. A writer that takes no I/O proxy, or that writes
// several subimages (`subimages`: TIFF's writer keeps only the last through a
// proxy, since it opens the file again for each), writes a file in memory of
// its own, named through /proc/self/fd. `file` is the target's temporary
// file, made by the caller; `format` names the writer (a suffix: "png"),
// whatever the path's own suffix. `write` opens the output under the name it
// is given, writes and closes it; `amend`, when given, changes the bytes
// before they are stored. Commits the file when all went well.
bool writeImageFile(TAtomicFile& file, const std::string& format,
                    const std::function<bool(OIIO::ImageOutput&, const std::string&)>& write,
                    const std::function<bool(std::vector<unsigned char>&)>& amend = {}, bool subimages = false);
