// TorviPoints, on the target object: sets every point from its registry slot each pass and clears
// the slot's visit counts after the last point.
#pragma once

#include "module/host/host.h"
#include "registry/registry.h"

struct TargetInstance : SlotOwner {};

void* targetCreate(void* ignored, HostItemId item);
void targetDestroy(void* instance);
int targetLoad(void* instance, const HostLoadState* state);
int targetNewTime(void* instance, HostItemId item, int frame, double time);
void targetEvaluate(void* instance, HostDisplacementAccess* access);
