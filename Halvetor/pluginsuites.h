#pragma once
#include "pirecords.h"

// The feature, plug-in management and user-interface hooks suites. The host
// serves them but offers almost nothing through them: every feature reads as
// inactive, plug-in management answers only the file-specification request,
// and the hooks report no abort, no main window and no time. A filter gets
// progress, abort and previews through its FilterRecord instead.
// Thread rule: the thread that runs the filter, during its calls.

// The malloc'ed feature table for version 1, else null.
void* createPSFeatureSuite(unsigned version);
// The malloc'ed plug-in management table for version 4, else null.
void* createSPPluginsSuite(unsigned version);
// The malloc'ed hooks table: 8 routines for version 1, 10 for version 3, else null.
void* createPSUIHookSuite(unsigned version);

PIBoolean PSFeatureSuite_Feature_IsActive(const char* featureName);
PISPErr myGetPluginFileSpecification(SPPluginRef plugin, SPPlatformFileSpecification* file);
PIBoolean myTestAbortProc();
