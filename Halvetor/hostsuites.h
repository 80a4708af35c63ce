#pragma once
#include "pirecords.h"

// The colour-space, progress and error suites a filter acquires by name. None
// does the suite's real work: colour-space routines answer -30900, the
// progress routines run no task (only TestAbort and UpdateProgress reach the
// run), the error routines only report the text they are given.
// Thread rule: the GUI thread only, during the filter's calls.

// The malloc'ed colour-space table for version 1, else null.
void* createPSColorSpaceSuite(unsigned version);
// The malloc'ed progress table for version 1, else (or without the two
// routines) null: TestAbort is testAbort, UpdateProgress reaches progress.
void* createPSProgressSuite(unsigned version, PIProgressProc progress, PITestAbortProc testAbort);
// The malloc'ed error table for version 1, else null.
void* createPSErrorSuite(unsigned version);

PISPErr mySetErrorFromPStringProc(const unsigned char* text);
PISPErr mySetErrorFromCStringProc(const char* text);
PISPErr mySetErrorFromZStringProc(ASZString text);
