// libFuzzer harness: the bytes of a preset file (.tpr) through the preset
// store's reader and the parameter parser the preset panel applies to each line.
#include "commonapp/tpresetexplorer.h"
#include "fuzzfiles.h"
#include "corvane/tjson.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vlfuzz::quietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = vlfuzz::writeInput(QStringLiteral("input.tpr"), data, size);
    if (path.isEmpty())
        return 0;
    TPresetExplorer store;
    const QVector<QString> lines = store.loadPreset(path);
    if (lines.size() != 2)
        __builtin_trap(); // the panel reads the metadata and the data line
    // What TUtils::stringToPreset does for the panel, called here so that the
    // harness's instrumented copy of the parser runs.
    for (const QString& line : lines)
        TJson::stringToQMap(line.trimmed());
    return 0;
}
