// TorviMorph, on a morph object: records its evaluated points into a registry slot of its own.
#pragma once

#include "module/host/host.h"
#include "registry/registry.h"

struct MorphInstance : SlotOwner {};

void* morphCreate(void* ignored, HostItemId item);
void morphDestroy(void* instance);
int morphLoad(void* instance, const HostLoadState* state);
int morphNewTime(void* instance, HostItemId item, int frame, double time);
void morphEvaluate(void* instance, HostDisplacementAccess* access);
