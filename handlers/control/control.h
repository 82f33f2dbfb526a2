// TorviControl, on each control object: binds to a target (and optionally a morph) object by name,
// and each pass stores its points' positions, blended towards the morph and averaged where several
// control points meet, as the target's.
#pragma once

#include <cstdint>

#include "base/host.h"
#include "base/position.h"
#include "base/services.h"
#include "registry/registry.h"
#include "settings/control_settings.h"

enum class BindState : int32_t {
  kUnbound = 0,  // does nothing in a pass
  kBound = 1,    // every control point found its target point
  kPending = 2,  // binds again, by the names, at the next pass
};

// What a binding found, and the instance owns: the items, their slots and the map.
struct ControlBinding {
  BindState state;
  HostItemId targetItem;  // 0 while not resolved
  int32_t targetSlot;     // -1 none
  HostItemId morphItem;   // 0 none
  int32_t morphSlot;      // -1 none
  // The claim counts of the target and morph slots when they were bound: a slot claimed again
  // since then belongs to someone else, and the control binds again by name.
  uint32_t targetClaim;
  uint32_t morphClaim;
  uint32_t* pointMap;  // per control point, the target point it drives (kUnmatched: none)
  int32_t pointCount;  // length of pointMap; objectPointCount at create or last binding
};

// The current pass, started by newTime.
struct ControlPass {
  double time;
  uint32_t pointIndex;  // the control point the next evaluate handles
  bool bindTried;       // this pass has already tried a pending binding
  double axisAngle;     // the chosen rotation component at the pass's time, radians
  double morphFactor;   // blend weight of the pass
};

struct ControlInstance {
  HostItemId item;  // the control object; renewed by every newTime
  ControlSettings settings;
  ControlBinding binding;
  ControlPass pass;
};

void* controlCreate(void* ignored, HostItemId item);
void controlDestroy(void* instance);
int controlCopy(void* source, void* destination);
int controlNewTime(void* instance, HostItemId item, int frame, double time);
void controlEvaluate(void* instance, HostDisplacementAccess* access);

// The first object in the host's order whose name equals name; 0 when none.
HostItemId findObjectByName(const char* name);
// Binds the instance to its target and morph; success shows as BindState::kBound.
void bindControl(ControlInstance* instance);
// Fetches the rotation and computes the pass's morph factor.
void updateMorphFactor(ControlInstance* instance);

// The per-point arithmetic, in the order the pass applies it; inline, since it runs at every
// point. Every product, sum, difference and quotient is rounded to a double, in this order.

// Pulls p towards the morph object's point `index` by the pass's morph factor, where the morph
// has recorded that point. False when the morph object's slot has been given back: the point then
// goes to the target as the control gave it, neither blended nor averaged.
inline bool blendTowardsMorph(const ControlInstance& control, uint32_t index, Position* p) {
  const ControlBinding& binding = control.binding;
  if (!binding.morphItem || binding.morphSlot < 0 || binding.morphSlot >= kRegistrySlots)
    return true;
  const RegistrySlot* morph = registrySlot(binding.morphSlot);
  if (!morph) return false;
  // A morph point recorded by nothing yet is no shape to blend towards.
  if (index < static_cast<uint32_t>(morph->pointCount) && morph->points[index].written) {
    const Position& m = morph->points[index].position;
    const double f = control.pass.morphFactor;
    p->x = m.x * f + (1.0 - f) * p->x;
    p->y = m.y * f + (1.0 - f) * p->y;
    p->z = m.z * f + (1.0 - f) * p->z;
  }
  return true;
}

// Averages p into the running mean of the target's point t, over the control points stored into
// it in this cycle, and counts this one: the first of a cycle (count 0) is taken as it is.
inline void addToRunningMean(RegistrySlot& target, uint32_t t, Position* p) {
  const uint8_t visits = slotVisits(target, t);
  if (visits != 0) {
    const Position& s = target.points[t].position;
    const double n = visits;
    const double n1 = n + 1.0;
    p->x = (n * s.x + p->x) / n1;
    p->y = (n * s.y + p->y) / n1;
    p->z = (n * s.z + p->z) / n1;
  }
  slotSetVisits(target, t, static_cast<uint8_t>(visits + 1));
}
