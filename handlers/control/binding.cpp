#include <cstdio>
#include <cstring>

#include "handlers/control/control.h"
#include "module/memory.h"
#include "objfile/objfile.h"

namespace {
uint32_t claimOf(int index) {
  const RegistrySlot* slot = registrySlot(index);
  return slot ? slot->claimCount : 0;
}

FILE* openObjectFile(HostItemId item) {
  const char* path = hostServices.objectInfo->objectFileName(item);
  return path ? std::fopen(path, "rb") : nullptr;
}

// The target's rest positions and an index over the first searchCount of them, released
// together whatever the binding's outcome.
struct TargetPoints {
  Position* positions = nullptr;
  PositionIndex index{};
  bool indexed = false;

  ~TargetPoints() {
    if (indexed) positionIndexRelease(&index);
    memoryFree(positions);
  }
};

bool readTargetPoints(HostItemId targetItem, int32_t searchCount, TargetPoints* target) {
  const int32_t count = hostServices.objectInfo->objectPointCount(targetItem);
  if (count < 0) return false;
  target->positions =
      static_cast<Position*>(memoryAllocateRaw(static_cast<size_t>(count), sizeof(Position)));
  if (!target->positions) return false;
  FILE* file = openObjectFile(targetItem);
  if (!file) return false;
  const int result = readObjectPoints(file, target->positions, count);
  std::fclose(file);
  if (result != kReadOk) return false;
  // A failed index is a failed allocation like the array's: nothing of the instance changes.
  target->indexed = positionIndexBuild(&target->index, target->positions, count, searchCount);
  return target->indexed;
}
}  // namespace

HostItemId findObjectByName(const char* name) {
  const HostItemInfo* info = hostServices.itemInfo;
  for (HostItemId item = info->itemFirst(kItemTypeObject, nullptr); item;
       item = info->itemNext(item)) {
    const char* itemName = info->itemName(item);
    if (itemName && std::strcmp(itemName, name) == 0) return item;
  }
  return nullptr;
}

void bindControl(ControlInstance* instance) {
  if (!instance->targetItem) instance->targetItem = findObjectByName(instance->targetName);
  if (!instance->targetItem) return;
  instance->targetSlot = registryFind(instance->targetName);
  instance->targetClaim = claimOf(instance->targetSlot);

  if (!instance->morphItem) instance->morphItem = findObjectByName(instance->morphName);
  if (instance->morphItem) {
    instance->morphSlot = registryFind(instance->morphName);
    instance->morphClaim = claimOf(instance->morphSlot);
  }

  const RegistrySlot* slot = registrySlot(instance->targetSlot);
  if (!slot) return;

  TargetPoints target;
  if (!readTargetPoints(instance->targetItem, slot->pointCount, &target)) return;

  const int32_t count = hostServices.objectInfo->objectPointCount(instance->item);
  instance->pointCount = count > 0 ? count : 0;
  memoryFree(instance->pointMap);
  instance->pointMap = static_cast<uint32_t*>(
      memoryAllocateRaw(static_cast<size_t>(instance->pointCount), sizeof(uint32_t)));
  if (!instance->pointMap) return;
  // Unmatched points must not drive target point 0 when a partial rebinding leaves the
  // instance bound.
  for (int32_t k = 0; k < instance->pointCount; ++k) instance->pointMap[k] = kUnmatched;

  bool matched = false;
  if (FILE* file = openObjectFile(instance->item)) {
    matched = matchObjectPoints(file, instance->pointMap, instance->pointCount, &target.index);
    std::fclose(file);
  }
  if (matched) instance->bindState = 1;
}
