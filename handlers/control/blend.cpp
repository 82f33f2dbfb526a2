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
  const ControlSettings& settings = instance->settings;
  ControlPass& pass = instance->pass;
  double rotation[kAxisCount] = {0.0, 0.0, 0.0};
  hostServices.itemInfo->itemParam(instance->item, kItemParamRotation, pass.time, rotation);
  // A scene may hold any axis number; only the three components exist, and bank is the default.
  const int component = settings.axis == kAxisHeading ? kAxisHeading
                        : settings.axis == kAxisPitch ? kAxisPitch
                                                      : kAxisBank;
  pass.axisAngle = rotation[component];
  if (!instance->binding.morphItem) return;
  pass.morphFactor =
      settings.maxStrength * factorAt(pass.axisAngle, settings.angleAtZero, settings.angleAtFull);
}
