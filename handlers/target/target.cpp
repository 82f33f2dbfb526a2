/*
 * Replaces the positions the host hands in with those stored in the registry slot. Evaluate counts
 * the points itself: newTime rewinds pointIndex to 0 and a call that passes the early returns
 * moves it on by one, so calls must come in point order. The call that reaches pointCount starts
 * the slot's next cycle.
 */
#include "handlers/target/target.h"

void* targetCreate(void*, HostItemId item) { return slotOwnerCreate(item, kTargetClaim); }

int targetLoad(void* instance, const HostLoadState*) {
  slotOwnerClaim(static_cast<TargetInstance*>(instance), kTargetClaim);
  return 0;
}

int targetNewTime(void* instance, HostItemId item, int, double) {
  auto* target = static_cast<TargetInstance*>(instance);
  target->item = item;
  target->pointIndex = 0;
  return 0;
}

void targetEvaluate(void* instance, HostDisplacementAccess* access) {
  auto* target = static_cast<TargetInstance*>(instance);
  if (passComplete(target->pointCount, target->pointIndex)) return;
  if (target->state != SlotState::kHeld) return;
  RegistrySlot* slot = registrySlot(target->slot);
  const uint32_t index = target->pointIndex;
  // A point nothing has stored yet keeps the host's position.
  if (slot && slot->points[index].written) {
    const Position& stored = slot->points[index].position;
    access->position[0] = stored.x;
    access->position[1] = stored.y;
    access->position[2] = stored.z;
  }
  // Moves on even when nothing was stored for this point, so later points still match their own
  // entries.
  target->pointIndex = index + 1;
  if (slot && target->pointIndex == static_cast<uint32_t>(target->pointCount)) slotNewCycle(*slot);
}
