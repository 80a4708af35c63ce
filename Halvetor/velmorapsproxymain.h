#pragma once
#include "pirecords.h"
#include "pspiproxyhandler.h"

class PSPluginInfo;

// Runs one filter from start to end on one pixel block: Parameters, Prepare,
// Start, Continue while the filter asks for image areas, Finish, then the
// processed pixels are copied back into the block. Answers 0 (done), 1 (the
// filter reported that the user cancelled) or 2 (anything else failed). The
// filter's error text, when it sets one, is copied into errorText (256 bytes,
// may be null) as a terminated string.
// Thread rule: the GUI thread; one run at a time (a second one answers 2).
int VelmoraPSProxyMain(PSPIImageData* block, char* errorText, PSPluginInfo& entry);

bool setUpFilterRecord(FilterRecord& record, PSPIImageData* block);
void cleanUpFilterRecord(FilterRecord& record);
bool transferDataFromFilterToData(PSPIImageData* block);
