#include "handlers/slot_owner.h"

int slotOwnerCopy(void*, void*) { return 0; }

int slotOwnerSave(void*, const HostSaveState*) { return 0; }

int handlerFlags(void*) { return kFlagWorldCoordinates; }
