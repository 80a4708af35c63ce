// libFuzzer harness: the bytes of an encrypted model archive through the
// archive reader (walk, cipher, inflate, CRC), with the seeds' password.
#include "fuzzfiles.h"
#include "fuzzinput.h"
#include "Brevio/tzarchive.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vlfuzz::quietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = vlfuzz::writeInput(QStringLiteral("input.tz"), data, size);
    if (path.isEmpty())
        return 0;
    const TzArchive::ReadResult r = TzArchive::readFirstEntry(path, QByteArray(vlfuzz::kModelPassword));
    if (r.step != TzArchive::Done && !r.data.isEmpty())
        __builtin_trap(); // a failed read hands back no bytes
    return 0;
}
