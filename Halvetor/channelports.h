#pragma once
#include "pirecords.h"

// The document description (red, green and blue as linked channel records
// whose ports are 1, 2 and 3) and the channel ports suite that reads them.
void* createChannelPortsSuite(unsigned version);
void setUpReadDocumentDescFields(ReadImageDocumentDesc* description, const FilterRecord* record);
void freeReadDocumentDescFields(ReadImageDocumentDesc* description);
ReadChannelDesc* createLinkedRGBChannels(const ReadImageDocumentDesc* description);
ReadChannelDesc* initializedReadChannel(int16_t channelType, const ReadImageDocumentDesc* description);
void freeLinkedReadChannel(ReadChannelDesc* channel);
int16_t channelTypeForPort(PIChannelPort port);
