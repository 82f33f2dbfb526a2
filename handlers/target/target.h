// TorviPoints, on the target object: sets every point from its registry slot each pass and, after
// the last point, starts the slot's next cycle of visit counts.
#pragma once

#include "base/host.h"
#include "handlers/slot_owner.h"

using TargetInstance = SlotOwner;

// create claims the slot at once (kTargetClaim); destroy, copy and save are the slot owner's.
void* targetCreate(void* ignored, HostItemId item);
int targetLoad(void* instance, const HostLoadState* state);
int targetNewTime(void* instance, HostItemId item, int frame, double time);
void targetEvaluate(void* instance, HostDisplacementAccess* access);
