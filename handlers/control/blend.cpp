#include "handlers/control/control.h"

namespace {
// The blend weight before the strength: 0 at angleAtZero, 1 at angleAtFull, linear between and
// held beyond either end; either angle may be the larger.
double factorAt(double angle, double atZero, double atFull) {
  if (atZero < atFull) {
    if (angle < atZero) return 0.0;
    if (angle > atFull) return 1.0;
    return (angle - atZero) / (atFull - atZero);
  }
  if (atZero > atFull) {
    if (angle > atZero) return 0.0;
    if (angle < atFull) return 1.0;
    return -((angle - atZero) / (atZero - atFull));
  }
  // Equal angles: no span to interpolate over. Below the angle is full morph, at or above it
  // none, so the weight is never 0 / 0.
  return angle < atFull ? 1.0 : 0.0;
}
}  // namespace

void updateMorphFactor(ControlInstance* instance) {
  double rotation[3] = {0.0, 0.0, 0.0};
  hostServices.itemInfo->itemParam(instance->item, kItemParamRotation, instance->time, rotation);
  // A scene may hold any axis number; only the three components exist, and bank is the default.
  const int component = instance->axis == 0 ? 0 : instance->axis == 1 ? 1 : 2;
  instance->axisAngle = rotation[component];
  if (!instance->morphItem) return;
  instance->morphFactor =
      instance->maxStrength *
      factorAt(instance->axisAngle, instance->angleAtZero, instance->angleAtFull);
}

void blendPoint(ControlInstance* instance, Position* p) {
  const uint32_t index = instance->pointIndex;
  if (instance->morphItem && instance->morphSlot >= 0 && instance->morphSlot < kRegistrySlots) {
    const RegistrySlot& morph = pointRegistry[instance->morphSlot];
    if (!morph.positions) return;
    // A morph point recorded by nothing yet is no shape to blend towards.
    if (index < static_cast<uint32_t>(morph.pointCount) && morph.written && morph.written[index]) {
      const Position& m = morph.positions[index];
      const double f = instance->morphFactor;
      p->x = m.x * f + (1.0 - f) * p->x;
      p->y = m.y * f + (1.0 - f) * p->y;
      p->z = m.z * f + (1.0 - f) * p->z;
    }
  }

  RegistrySlot& target = pointRegistry[instance->targetSlot];
  const uint32_t t = instance->pointMap[index];
  const uint8_t visits = target.visitCounts[t];
  if (visits != 0) {
    const Position& s = target.positions[t];
    const double n = visits;
    const double n1 = n + 1.0;
    p->x = (n * s.x + p->x) / n1;
    p->y = (n * s.y + p->y) / n1;
    p->z = (n * s.z + p->z) / n1;
  }
  target.visitCounts[t] = static_cast<uint8_t>(visits + 1);
}
