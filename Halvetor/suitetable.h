#pragma once
#include <cstddef>

// What every suite file shares, kept below the suites and their assembly
// (pssuites) so that a suite never includes the layer that lists it.

// The convention of every unimplemented host routine: a trace line, then
// "Unimplemented routine '<name>'" on the error stream.
void unimplementedRoutine(const char* name, const char* tag = "PSSuites unimplemented");

// A malloc'ed copy of a suite's procedure table, as MyPSSuites owns it.
void* copySuiteTable(const void* procedures, size_t bytes);
