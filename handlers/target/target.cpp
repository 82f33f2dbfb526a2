#include "handlers/target/target.h"

#include <cstring>

#include "module/memory.h"

void* targetCreate(void*, HostItemId item) {
  if (!registryInitialised) registryInit();
  auto* instance = static_cast<TargetInstance*>(memoryAllocate(1, sizeof(TargetInstance)));
  if (!instance) return nullptr;
  instance->item = item;
  instance->pointCount = hostServices.objectInfo->objectPointCount(item);
  registryRegister(instance);
  return instance;
}

void targetDestroy(void* instance) {
  auto* target = static_cast<TargetInstance*>(instance);
  if (!target) return;
  registryReleaseOwned(target);
  memoryFree(target);
}

int targetLoad(void* instance, const HostLoadState*) {
  auto* target = static_cast<TargetInstance*>(instance);
  registryReleaseOwned(target);
  target->pointCount = hostServices.objectInfo->objectPointCount(target->item);
  registryRegister(target);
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
  if (target->pointCount <= 0 || target->pointIndex >= static_cast<uint32_t>(target->pointCount))
    return;
  if (target->state != 1) return;
  const RegistrySlot& slot = pointRegistry[target->slot];
  const uint32_t index = target->pointIndex;
  // A point nothing has stored yet keeps the host's position.
  if (slot.positions && slot.written[index]) {
    const Position& stored = slot.positions[index];
    access->position[0] = stored.x;
    access->position[1] = stored.y;
    access->position[2] = stored.z;
  }
  target->pointIndex = index + 1;
  if (target->pointIndex == static_cast<uint32_t>(target->pointCount) && slot.visitCounts)
    std::memset(slot.visitCounts, 0, static_cast<size_t>(target->pointCount));
}
