#include "handlers/control/control.h"
#include "handlers/handler.h"

namespace {
// How many points ahead the pass requests the target record it will write: the map may send the
// points anywhere in the target, and misses to main memory overlap only when asked for early.
constexpr uint32_t kPrefetchDistance = 16;

bool stale(int index, uint32_t claim) {
  const RegistrySlot* slot = registrySlot(index);
  return !slot || slot->claimCount != claim;
}

// A slot released since the binding, or released and claimed by another object, must not be
// written or read through the old index. Forgetting it first means that even a rebinding that
// stops early leaves nothing pointing at it; the binding then finds the slots again by the names,
// which are what the instance is bound to.
void forgetStaleSlots(ControlBinding& binding) {
  bool rebind = false;
  if (binding.targetSlot >= 0 && stale(binding.targetSlot, binding.targetClaim)) {
    binding.targetSlot = -1;
    rebind = true;
  }
  if (binding.morphItem && binding.morphSlot >= 0 && stale(binding.morphSlot, binding.morphClaim)) {
    binding.morphSlot = -1;
    rebind = true;
  }
  if (rebind) binding.state = BindState::kPending;
}

// A morph object whose TorviMorph had no slot yet when the control bound (the panel closed
// before the morph's first pass, or the control is evaluated before its morph after a load)
// is taken up as soon as a slot of that name exists, instead of never blending until the user
// binds again.
void adoptMorphSlot(ControlInstance* instance) {
  ControlBinding& binding = instance->binding;
  if (!binding.morphItem || binding.morphSlot >= 0) return;
  binding.morphSlot = registryFind(instance->settings.morphName);
  if (const RegistrySlot* slot = registrySlot(binding.morphSlot))
    binding.morphClaim = slot->claimCount;
}

// Once per pass, at its first call: reading both object files at every point of a failing
// binding would change nothing but the cost.
void bindOncePerPass(ControlInstance* control) {
  control->pass.bindTried = true;
  // Also when pending: a binding that stops at its first step looks no slot up afresh.
  forgetStaleSlots(control->binding);
  if (control->binding.state == BindState::kPending) bindControl(control);
  if (control->binding.state == BindState::kBound) adoptMorphSlot(control);
}
}  // namespace

void controlEvaluate(void* instance, HostDisplacementAccess* access) {
  auto* control = static_cast<ControlInstance*>(instance);
  ControlBinding& binding = control->binding;
  ControlPass& pass = control->pass;
  if (passComplete(binding.pointCount, pass.pointIndex)) return;
  if (binding.state == BindState::kUnbound) return;
  if (!pass.bindTried) bindOncePerPass(control);
  if (binding.targetSlot < 0) return;

  RegistrySlot* target = registrySlot(binding.targetSlot);
  const uint32_t index = pass.pointIndex++;
  if (!target) return;
  if (index == 0) updateMorphFactor(control);

  // Entries without a target point (kUnmatched, or beyond a slot that shrank) are skipped, as are
  // points beyond a map that a rebinding in this pass made shorter.
  if (!binding.pointMap || index >= static_cast<uint32_t>(binding.pointCount)) return;
  const uint32_t t = binding.pointMap[index];
  if (t >= static_cast<uint32_t>(target->pointCount)) return;
  const uint32_t ahead = index + kPrefetchDistance;
  if (ahead < static_cast<uint32_t>(binding.pointCount)) {
    const uint32_t later = binding.pointMap[ahead];
    if (later < static_cast<uint32_t>(target->pointCount))
      __builtin_prefetch(&target->points[later], 1);
  }

  Position p = {access->position[0], access->position[1], access->position[2]};
  if (blendTowardsMorph(*control, index, &p)) addToRunningMean(*target, t, &p);
  SlotPoint& point = target->points[t];
  point.position = p;
  point.written = 1;
}
