// TorviMorph, on a morph object: records its evaluated points into a registry slot of its own.
#pragma once

#include "base/host.h"
#include "handlers/slot_owner.h"

using MorphInstance = SlotOwner;

// create and load leave the claim to the next evaluate (kMorphClaim); destroy, copy
// and save are the slot owner's.
void* morphCreate(void* ignored, HostItemId item);
int morphLoad(void* instance, const HostLoadState* state);
int morphNewTime(void* instance, HostItemId item, int frame, double time);
void morphEvaluate(void* instance, HostDisplacementAccess* access);
