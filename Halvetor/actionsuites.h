#pragma once
#include "pirecords.h"

// The descriptor registry, action list and action reference suites of the
// action interface. The host keeps no actions: the registry hands out one
// fixed placeholder for every key, and every list and reference routine
// answers -30900 (the list's get routines after giving their out-parameters
// neutral values).
// Thread rule: the thread that runs the filter, during its calls.

// The malloc'ed registry table for version 1, else null.
void* createDescriptorRegistrySuite(unsigned version);
// The malloc'ed action list table for version 2, else null.
void* createActionListSuite(unsigned version);
// The malloc'ed action reference table: 19 routines for version 2, 21 for version 3, else null.
void* createActionReferenceSuite(unsigned version);

// What the registry's get routine hands out: fixed, non-null, never read.
PIActionDescriptor descriptorRegistryPlaceholder();
