/*
 * Resolves a control's target and morph names to items and registry slots, then matches the
 * control's points against the target's rest points, both read from object files, to fill the map
 * that a pass follows. bindControl runs the helpers in that order and sets kBound last. Every
 * earlier return leaves the state as it was, so a pending control stays pending and tries again in
 * a later pass.
 */
#include <cstdio>
#include <cstring>

#include "base/memory.h"
#include "handlers/control/control.h"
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
  // A negative count must stop here: cast to size_t, -1 would become the largest size there is.
  if (count < 0) return false;
  target->positions =
      static_cast<Position*>(memoryAllocateRaw(static_cast<size_t>(count), sizeof(Position)));
  if (!target->positions) return false;
  FILE* file = openObjectFile(targetItem);
  if (!file) return false;
  const ReadResult result = readObjectPoints(file, target->positions, count);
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
  const ControlSettings& settings = instance->settings;
  ControlBinding& binding = instance->binding;
  // An item already set, such as one picked in the panel, is kept; the name fills in only a
  // missing one.
  if (!binding.targetItem) binding.targetItem = findObjectByName(settings.targetName);
  if (!binding.targetItem) return;
  binding.targetSlot = registryFind(settings.targetName);
  binding.targetClaim = claimOf(binding.targetSlot);

  if (!binding.morphItem) binding.morphItem = findObjectByName(settings.morphName);
  if (binding.morphItem) {
    binding.morphSlot = registryFind(settings.morphName);
    binding.morphClaim = claimOf(binding.morphSlot);
  }

  const RegistrySlot* slot = registrySlot(binding.targetSlot);
  // The morph is resolved before this return, so its slot is recorded even while the target has
  // none.
  if (!slot) return;

  TargetPoints target;
  // The slot's count limits the search: with 8 points in the file and a slot of 5, only target
  // points 0 to 4 can be matched.
  if (!readTargetPoints(binding.targetItem, slot->pointCount, &target)) return;

  const int32_t count = hostServices.objectInfo->objectPointCount(instance->item);
  binding.pointCount = count > 0 ? count : 0;
  memoryFree(binding.pointMap);
  binding.pointMap = static_cast<uint32_t*>(
      memoryAllocateRaw(static_cast<size_t>(binding.pointCount), sizeof(uint32_t)));
  // The old map is already freed, so a failed allocation leaves a null map, which controlEvaluate
  // checks for before it stores.
  if (!binding.pointMap) return;
  // Unmatched points must not drive target point 0 when a partial rebinding leaves the
  // instance bound.
  for (int32_t k = 0; k < binding.pointCount; ++k) binding.pointMap[k] = kUnmatched;

  bool matched = false;
  if (FILE* file = openObjectFile(instance->item)) {
    matched = matchObjectPoints(file, binding.pointMap, binding.pointCount, &target.index);
    std::fclose(file);
  }
  if (matched) binding.state = BindState::kBound;
}
