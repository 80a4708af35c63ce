#pragma once
#include "pirecords.h"

// The scripting parameters' procedure tables of every run: a filter writes
// its last-used settings through the write table into a new descriptor handle
// and reads a handle back through the read table. Integers, floats, unit
// floats and strings are stored; every other kind is accepted and dropped
// (put) or answered as a service the host does not offer (get).
// Thread rule: the thread that runs the filter, during its calls.
void fillWriteDescriptorProcs(WriteDescriptorProcs& procs);
void fillReadDescriptorProcs(ReadDescriptorProcs& procs);
