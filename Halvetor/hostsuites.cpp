/*
 * Builds the routine tables a filter calls for colour spaces, progress and error texts. Each
 * create function serves version 1 and answers null for other versions. Colour and task routines
 * answer piErrPlugInHostInsufficient. Progress amounts pass through an adapter to the run's own
 * routine, kept in s_updateProgressTarget, so they go nowhere until createPSProgressSuite has run.
 * Pascal and C error texts become a QString that is traced and printed.
 */
#include "hostsuites.h"
#include "suitetable.h"
#include "vmtrace.h"
#include <QString>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
const char* const kBegin = "Begin";

// The common answer of the colour routines that do no work: the name is traced and the caller's
// arguments stay untouched, so output buffers keep what they held.
PISPErr colorSpaceRoutine(const char* name)
{
    vmTrace(name, kBegin);
    return piErrPlugInHostInsufficient;
}

PISPErr myColorSpace_Make(PIColorID*)
{
    return colorSpaceRoutine("myColorSpace_Make");
}
PISPErr myColorSpace_Delete(PIColorID*)
{
    return colorSpaceRoutine("myColorSpace_Delete");
}
PISPErr myColorSpace_StuffComponents(PIColorID, PIColorSpace, uint8_t, uint8_t, uint8_t, uint8_t)
{
    return colorSpaceRoutine("myColorSpace_StuffComponents");
}
PISPErr myColorSpace_ExtractComponents(PIColorID, PIColorSpace, uint8_t*, uint8_t*, uint8_t*, uint8_t*, PIBoolean*)
{
    return colorSpaceRoutine("myColorSpace_ExtractComponents");
}
PISPErr myColorSpace_StuffXYZ(PIColorID, const uint16_t*)
{
    return colorSpaceRoutine("myColorSpace_StuffXYZ");
}
PISPErr myColorSpace_ExtractXYZ(PIColorID, uint16_t*)
{
    return colorSpaceRoutine("myColorSpace_ExtractXYZ");
}
PISPErr myColorSpace_Convert8(PIColorSpace, PIColorSpace, uint8_t*, int16_t)
{
    return colorSpaceRoutine("myColorSpace_Convert8");
}
PISPErr myColorSpace_Convert16(PIColorSpace, PIColorSpace, uint16_t*, int16_t)
{
    return colorSpaceRoutine("myColorSpace_Convert16");
}
PISPErr myColorSpace_GetNativeSpace(PIColorID, PIColorSpace*)
{
    return colorSpaceRoutine("myColorSpace_GetNativeSpace");
}
PISPErr myColorSpace_IsBookColor(PIColorID, PIBoolean*)
{
    return colorSpaceRoutine("myColorSpace_IsBookColor");
}
PISPErr myColorSpace_ExtractColorName(PIColorID, ASZString*)
{
    return colorSpaceRoutine("myColorSpace_ExtractColorName");
}
PISPErr myColorSpace_PickColor(PIColorID*, ASZString)
{
    return colorSpaceRoutine("myColorSpace_PickColor");
}
PISPErr myColorSpace_Convert8to16(const uint8_t*, uint16_t*, int16_t)
{
    return colorSpaceRoutine("myColorSpace_Convert8to16");
}
// 16-bit samples run 0..32768; a value of 32768 or more saturates at 255
// rather than wrapping to 0.
PISPErr myColorSpace_Convert16to8(const uint16_t* in, uint8_t* out, int16_t count)
{
    vmTrace("myColorSpace_Convert16to8", kBegin);
    // The shift divides by 128: 16384 gives 128, 32767 gives 255, and 32768 gives 256, which is
    // held at 255. With a null buffer, or a count of zero or less, nothing is written.
    if (in && out)
        for (int i = 0; i < count; ++i)
            out[i] = uint8_t(std::min(in[i] >> 7, 255));
    return piErrPlugInHostInsufficient;
}
PISPErr myColorSpace_ConvertToMonitorRGB(PIColorSpace, void*, uint16_t*, uint32_t)
{
    return colorSpaceRoutine("myColorSpace_ConvertToMonitorRGB");
}
PISPErr myColorSpace_Convert32to8(const float*, uint8_t*, int16_t)
{
    return colorSpaceRoutine("myColorSpace_Convert32to8");
}

// The task routines cannot run a filter's task; they say so instead of
// answering success with nothing done.
PISPErr progressTaskRoutine(const char* name)
{
    // The wrappers drop the filter's task procedure and its argument, so no task ever starts.
    unimplementedRoutine(name, kBegin);
    return piErrPlugInHostInsufficient;
}
PISPErr myProgress_DoProgress(ASZString, PIProgressTaskProc, void*)
{
    return progressTaskRoutine("myProgress_DoProgress");
}
PISPErr myProgress_DoTask(int32_t, PIProgressTaskProc, void*)
{
    return progressTaskRoutine("myProgress_DoTask");
}
PISPErr myProgress_DoSegmentTask(int32_t, int32_t, int32_t, PIProgressTaskProc, void*)
{
    return progressTaskRoutine("myProgress_DoSegmentTask");
}
void myProgress_ChangeProgressText(ASZString)
{
    unimplementedRoutine("myProgress_ChangeProgressText", kBegin);
}
PISPErr myProgress_DoPreviewTask(const char*, PIProgressTaskProc, void*)
{
    return progressTaskRoutine("myProgress_DoPreviewTask");
}
PISPErr myProgress_DoWatchTask(PIProgressTaskProc, void*)
{
    return progressTaskRoutine("myProgress_DoWatchTask");
}
PISPErr myProgress_DoSuspendedWatchTask(PIProgressTaskProc, void*)
{
    return progressTaskRoutine("myProgress_DoSuspendedWatchTask");
}
void myProgress_ContinueWatchCursor()
{
    unimplementedRoutine("myProgress_ContinueWatchCursor", kBegin);
}

// The suite reports progress as two real amounts; the run's progress routine
// takes 32-bit integers. The routine is the one installed when the suite was
// made; amounts are scaled down together when the total does not fit.
PIProgressProc s_updateProgressTarget = nullptr;

void myProgress_UpdateProgress(double done, double total)
{
    if (!s_updateProgressTarget)
        return;
    // NaN, infinite and negative amounts become 0 before the scaling: an infinite amount would
    // scale to NaN, and converting that to int32_t is undefined.
    if (!std::isfinite(done) || done < 0)
        done = 0;
    if (!std::isfinite(total) || total < 0)
        total = 0;
    const double limit = double(std::numeric_limits<int32_t>::max());
    // The larger amount sets the scale, so both fit and their ratio is kept. With done 2147483647
    // and total 4294967294 the factor is 0.5, giving 1073741823 of 2147483647 once the fraction is
    // dropped.
    const double largest = std::max(done, total);
    if (largest > limit) {
        done = done * (limit / largest);
        total = total * (limit / largest);
    }
    s_updateProgressTarget(int32_t(done), int32_t(total));
}

// Takes an explicit length because a Pascal string has no closing zero; the bytes are read as
// UTF-8.
QString textOf(const char* bytes, size_t length)
{
    return QString::fromUtf8(bytes, int(length));
}

PISPErr reportError(const char* routine, const QString& text)
{
    vmTrace(routine, text);
    std::printf("%s, error %s\n", routine, text.toUtf8().constData());
    // Flushed at once so the line is out even if the process ends abruptly later.
    std::fflush(stdout);
    return 0;
}
}

void* createPSColorSpaceSuite(unsigned version)
{
    vmTrace("createPSColorSpaceSuite", kBegin);
    if (version != 1)
        return nullptr;
    // Initialised by position, so the routines must stand in the member order of
    // PSColorSpaceSuite1. Swapping Make and Delete, which share a signature, would still compile.
    const PSColorSpaceSuite1 suite = {myColorSpace_Make,
                                      myColorSpace_Delete,
                                      myColorSpace_StuffComponents,
                                      myColorSpace_ExtractComponents,
                                      myColorSpace_StuffXYZ,
                                      myColorSpace_ExtractXYZ,
                                      myColorSpace_Convert8,
                                      myColorSpace_Convert16,
                                      myColorSpace_GetNativeSpace,
                                      myColorSpace_IsBookColor,
                                      myColorSpace_ExtractColorName,
                                      myColorSpace_PickColor,
                                      myColorSpace_Convert8to16,
                                      myColorSpace_Convert16to8,
                                      myColorSpace_ConvertToMonitorRGB,
                                      myColorSpace_Convert32to8};
    return copySuiteTable(&suite, sizeof suite);
}

void* createPSProgressSuite(unsigned version, PIProgressProc progress, PITestAbortProc testAbort)
{
    vmTrace("createPSProgressSuite", kBegin);
    // Both callbacks are required, and the test comes before the target is stored, so a refused
    // call leaves an earlier target in place.
    if (version != 1 || !progress || !testAbort)
        return nullptr;
    // One target serves all progress suites: making a new one redirects those handed out earlier
    // as well.
    s_updateProgressTarget = progress;
    // testAbort goes into the table as it is, while progress takes 32-bit amounts and is reached
    // through myProgress_UpdateProgress.
    const PSProgressSuite1 suite = {myProgress_DoProgress,     myProgress_DoTask,
                                    myProgress_DoSegmentTask,  myProgress_ChangeProgressText,
                                    myProgress_DoPreviewTask,  myProgress_DoWatchTask,
                                    myProgress_DoSuspendedWatchTask, myProgress_ContinueWatchCursor,
                                    testAbort,                 myProgress_UpdateProgress};
    return copySuiteTable(&suite, sizeof suite);
}

void* createPSErrorSuite(unsigned version)
{
    if (version != 1)
        return nullptr;
    const PSErrorSuite1 suite = {mySetErrorFromPStringProc, mySetErrorFromCStringProc, mySetErrorFromZStringProc};
    return copySuiteTable(&suite, sizeof suite);
}

PISPErr mySetErrorFromPStringProc(const unsigned char* text)
{
    // The first byte is the length: 3, a, b, c gives "abc". Being unsigned, it reaches 255 without
    // turning negative. A null text is reported as empty.
    const QString t = text ? textOf(reinterpret_cast<const char*>(text) + 1, text[0]) : QString();
    return reportError("mySetErrorFromPStringProc", t);
}

PISPErr mySetErrorFromCStringProc(const char* text)
{
    // strlen needs a real pointer, so null is turned into empty text before it is called.
    return reportError("mySetErrorFromCStringProc", text ? textOf(text, std::strlen(text)) : QString());
}

PISPErr mySetErrorFromZStringProc(ASZString)
{
    std::printf("mySetErrorFromZStringProc called but unimplemented\n");
    std::fflush(stdout);
    return 0;
}
