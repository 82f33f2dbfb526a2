#include "handlers/control/control.h"

namespace {
bool stale(int index, uint32_t claim) {
  const RegistrySlot* slot = registrySlot(index);
  return !slot || slot->claimCount != claim;
}

// A slot released since the binding, or released and claimed by another object, must not be
// written or read through the old index. Forgetting it first means that even a rebinding that
// stops early leaves nothing pointing at it; the binding then finds the slots again by the names,
// which are what the instance is bound to.
void forgetStaleSlots(ControlInstance* instance) {
  bool rebind = false;
  if (instance->targetSlot >= 0 && stale(instance->targetSlot, instance->targetClaim)) {
    instance->targetSlot = -1;
    rebind = true;
  }
  if (instance->morphItem && instance->morphSlot >= 0 &&
      stale(instance->morphSlot, instance->morphClaim)) {
    instance->morphSlot = -1;
    rebind = true;
  }
  if (rebind) instance->bindState = 2;
}

// A morph object whose TorviMorph had no slot yet when the control bound (the panel closed
// before the morph's first pass, or the control is evaluated before its morph after a load)
// is taken up as soon as a slot of that name exists, instead of never blending until the user
// binds again.
void adoptMorphSlot(ControlInstance* instance) {
  if (!instance->morphItem || instance->morphSlot >= 0) return;
  instance->morphSlot = registryFind(instance->morphName);
  if (const RegistrySlot* slot = registrySlot(instance->morphSlot))
    instance->morphClaim = slot->claimCount;
}
}  // namespace

void controlEvaluate(void* instance, HostDisplacementAccess* access) {
  auto* control = static_cast<ControlInstance*>(instance);
  if (control->pointCount <= 0 || control->pointIndex >= static_cast<uint32_t>(control->pointCount))
    return;
  if (control->bindState == 0) return;

  // Once per pass, at its first call: reading both object files at every point of a failing
  // binding would change nothing but the cost.
  if (!control->bindTried) {
    control->bindTried = 1;
    // Also when pending: a binding that stops at its first step looks no slot up afresh.
    forgetStaleSlots(control);
    if (control->bindState == 2) bindControl(control);
    if (control->bindState == 1) adoptMorphSlot(control);
  }

  if (control->targetSlot < 0) return;
  const RegistrySlot* slot = registrySlot(control->targetSlot);
  if (!slot || !slot->positions) {
    ++control->pointIndex;
    return;
  }
  if (control->pointIndex == 0) updateMorphFactor(control);

  Position p = {access->position[0], access->position[1], access->position[2]};
  const uint32_t index = control->pointIndex;
  // Entries without a target point (kUnmatched, or beyond a slot that shrank) are skipped.
  if (!control->pointMap || index >= static_cast<uint32_t>(control->pointCount) ||
      control->pointMap[index] >= static_cast<uint32_t>(slot->pointCount)) {
    ++control->pointIndex;
    return;
  }
  blendPoint(control, &p);
  const uint32_t t = control->pointMap[index];
  slot->positions[t] = p;
  slot->written[t] = 1;
  ++control->pointIndex;
}
