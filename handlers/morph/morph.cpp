#include "handlers/morph/morph.h"

#include "module/memory.h"

void* morphCreate(void*, HostItemId item) {
  if (!registryInitialised) registryInit();
  auto* morph = static_cast<MorphInstance*>(memoryAllocate(1, sizeof(MorphInstance)));
  if (!morph) return nullptr;
  morph->item = item;
  morph->slot = -1;
  // Pending from the start, so that a morph the user applies records from its first pass
  // instead of waiting for a scene load.
  morph->state = 2;
  return morph;
}

void morphDestroy(void* instance) {
  auto* morph = static_cast<MorphInstance*>(instance);
  if (!morph) return;
  registryReleaseOwned(morph);
  memoryFree(morph);
}

int morphLoad(void* instance, const HostLoadState*) {
  auto* morph = static_cast<MorphInstance*>(instance);
  // Claiming again while holding a slot would leave the old one occupied with no owner.
  registryReleaseOwned(morph);
  morph->state = 2;
  return 0;
}

int morphNewTime(void* instance, HostItemId item, int, double) {
  auto* morph = static_cast<MorphInstance*>(instance);
  morph->item = item;
  morph->pointCount = hostServices.objectInfo->objectPointCount(item);
  morph->pointIndex = 0;
  return 0;
}

void morphEvaluate(void* instance, HostDisplacementAccess* access) {
  auto* morph = static_cast<MorphInstance*>(instance);
  if (morph->pointCount <= 0 || morph->pointIndex >= static_cast<uint32_t>(morph->pointCount))
    return;
  if (morph->state == 2) {
    // The point on whose call the slot is claimed stays unrecorded; its written mark says so.
    registryRegister(morph);
    ++morph->pointIndex;
    return;
  }
  if (morph->state != 1) return;
  RegistrySlot& slot = pointRegistry[morph->slot];
  if (!slot.positions) return;
  const uint32_t index = morph->pointIndex;
  // Points beyond the count the slot was claimed for (the object grew since) are not recorded.
  if (index < static_cast<uint32_t>(slot.pointCount)) {
    slot.positions[index] = {access->position[0], access->position[1], access->position[2]};
    slot.written[index] = 1;
  }
  morph->pointIndex = index + 1;
}
