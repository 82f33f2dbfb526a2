/*
 * Creates, copies, restarts and frees the instance that binding and evaluation work on. It starts
 * unbound, and controlNewTime must run before the evaluates of a pass, since they count points up
 * from the index it resets. A copy gets its own point map, so each instance frees only its own.
 */
#include "handlers/control/control.h"

#include <cstring>

#include "base/memory.h"

void* controlCreate(void*, HostItemId item) {
  if (!registryInitialised()) registryInit();
  auto* control = static_cast<ControlInstance*>(memoryAllocate(1, sizeof(ControlInstance)));
  if (!control) return nullptr;
  control->item = item;

  controlSettingsDefaults(&control->settings);

  ControlBinding& binding = control->binding;
  binding.state = BindState::kUnbound;
  binding.targetItem = nullptr;
  binding.targetSlot = -1;
  binding.morphItem = nullptr;
  binding.morphSlot = -1;
  binding.pointMap = nullptr;
  // controlEvaluate tests this count before it tries a pending binding, so a count of 0 would end
  // the pass before the first binding.
  binding.pointCount = hostServices.objectInfo->objectPointCount(item);

  ControlPass& pass = control->pass;
  pass.time = 0.0;
  pass.pointIndex = 0;
  pass.axisAngle = 0.0;
  pass.morphFactor = 0.0;
  return control;
}

void controlDestroy(void* instance) {
  auto* control = static_cast<ControlInstance*>(instance);
  if (!control) return;
  memoryFree(control->binding.pointMap);
  memoryFree(control);
}

int controlCopy(void* source, void* destination) {
  const auto* from = static_cast<const ControlInstance*>(source);
  auto* to = static_cast<ControlInstance*>(destination);
  // Copying an instance onto itself would free its map and leave it with none.
  if (!from || !to || from == to) return 0;
  to->item = from->item;
  to->settings = from->settings;
  to->pass = from->pass;
  // The copy may try a pending binding in this pass even if the source already has.
  to->pass.bindTried = false;

  // The destination's own map is the only thing it owns; the source's stays with the source.
  memoryFree(to->binding.pointMap);
  to->binding = from->binding;
  // The assignment above copied the source's pointer; if kept, both instances would free one map.
  to->binding.pointMap = nullptr;
  const ControlBinding& bound = from->binding;
  if (bound.pointMap && bound.pointCount > 0) {
    const size_t count = static_cast<size_t>(bound.pointCount);
    to->binding.pointMap = static_cast<uint32_t*>(memoryAllocateRaw(count, sizeof(uint32_t)));
    if (to->binding.pointMap) {
      std::memcpy(to->binding.pointMap, bound.pointMap, count * sizeof(uint32_t));
    } else {
      // Without a map of its own the copy stores nothing; binding again by name gives it one.
      to->binding.state = BindState::kPending;
    }
  }
  return 0;
}

int controlNewTime(void* instance, HostItemId item, int, double time) {
  auto* control = static_cast<ControlInstance*>(instance);
  control->item = item;
  control->pass.time = time;
  control->pass.pointIndex = 0;
  control->pass.bindTried = false;
  return 0;
}
