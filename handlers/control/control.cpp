#include <cstring>

#include "handlers/control/control.h"
#include "module/memory.h"

void* controlCreate(void*, HostItemId item) {
  if (!registryInitialised) registryInit();
  auto* control = static_cast<ControlInstance*>(memoryAllocate(1, sizeof(ControlInstance)));
  if (!control) return nullptr;
  control->item = item;
  control->pointMap = nullptr;
  control->bindState = 0;
  control->pointIndex = 0;
  control->targetItem = nullptr;
  copyName(control->targetName, "none");
  control->pointCount = hostServices.objectInfo->objectPointCount(item);
  control->targetSlot = -1;
  copyName(control->morphName, "none");
  control->morphItem = nullptr;
  control->morphSlot = -1;
  control->maxStrength = 1.0;
  control->morphFactor = 0.0;
  control->axis = 2;
  control->axisAngle = 0.0;
  control->angleAtZero = 0.0;
  control->angleAtFull = kDefaultAngleAtFull;
  control->time = 0.0;
  return control;
}

void controlDestroy(void* instance) {
  auto* control = static_cast<ControlInstance*>(instance);
  if (!control) return;
  memoryFree(control->pointMap);
  memoryFree(control);
}

int controlCopy(void* source, void* destination) {
  const auto* from = static_cast<const ControlInstance*>(source);
  auto* to = static_cast<ControlInstance*>(destination);
  if (!from || !to || from == to) return 0;
  // The destination's own map is the only thing it owns; the source's stays with the source.
  memoryFree(to->pointMap);
  *to = *from;
  to->pointMap = nullptr;
  to->bindTried = 0;
  if (from->pointMap && from->pointCount > 0) {
    const size_t count = static_cast<size_t>(from->pointCount);
    to->pointMap = static_cast<uint32_t*>(memoryAllocateRaw(count, sizeof(uint32_t)));
    if (to->pointMap) {
      std::memcpy(to->pointMap, from->pointMap, count * sizeof(uint32_t));
    } else {
      // Without a map of its own the copy stores nothing; binding again by name gives it one.
      to->bindState = 2;
    }
  }
  return 0;
}

int controlNewTime(void* instance, HostItemId item, int, double time) {
  auto* control = static_cast<ControlInstance*>(instance);
  control->item = item;
  control->time = time;
  control->pointIndex = 0;
  control->bindTried = 0;
  return 0;
}
