#include "handlers/morph/morph.h"

#include "base/services.h"

void* morphCreate(void*, HostItemId item) { return slotOwnerCreate(item, kMorphClaim); }

int morphLoad(void* instance, const HostLoadState*) {
  slotOwnerClaim(static_cast<MorphInstance*>(instance), kMorphClaim);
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
  if (passComplete(morph->pointCount, morph->pointIndex)) return;
  // A pending instance claims its slot on this call and records this call's point at once, as it
  // records the ones after it: the first frame after a load blends every point, point 0 included.
  if (morph->state == SlotState::kPending) {
    registryRegister(morph);
    if (morph->state != SlotState::kHeld) {
      ++morph->pointIndex;  // no slot: the pass goes on recording nothing
      return;
    }
  }
  if (morph->state != SlotState::kHeld) return;
  RegistrySlot* slot = registrySlot(morph->slot);
  if (!slot) return;
  const uint32_t index = morph->pointIndex;
  // Points beyond the count the slot was claimed for (the object grew since) are not recorded.
  if (index < static_cast<uint32_t>(slot->pointCount)) {
    SlotPoint& point = slot->points[index];
    point.position = {access->position[0], access->position[1], access->position[2]};
    point.written = 1;
  }
  morph->pointIndex = index + 1;
}
