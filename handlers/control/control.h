// TorviControl, on each control object: binds to a target (and optionally a morph) object by name,
// and each pass stores its points' positions, blended towards the morph and averaged where several
// control points meet, as the target's.
#pragma once

#include <cstdint>

#include "module/host/host.h"
#include "module/services.h"
#include "registry/registry.h"

inline constexpr double kDefaultAngleAtFull = 1.5709547914121138;  // 90 / 57.29

struct ControlInstance {
  HostItemId item;        // the control object; renewed by every newTime
  uint32_t* pointMap;     // per control point, the target point it drives (kUnmatched: none)
  int32_t bindState;      // 0 not bound, 1 bound, 2 binding pending
  uint32_t pointIndex;    // the control point the next evaluate handles
  HostItemId targetItem;  // 0 while not resolved
  char targetName[kNameLength];
  int32_t pointCount;  // length of pointMap; objectPointCount at create or last binding
  int32_t targetSlot;  // -1 none
  char morphName[kNameLength];
  HostItemId morphItem;  // 0 none
  int32_t morphSlot;     // -1 none
  double maxStrength;    // greatest morph factor, 1.0 full
  double morphFactor;    // blend weight of the current pass
  int32_t axis;          // 0 heading, 1 pitch, 2 bank
  double axisAngle;      // that rotation component at the pass's time, radians
  double angleAtZero;    // radians: morph factor 0
  double angleAtFull;    // radians: morph factor maxStrength
  double time;           // time of the current pass
  // The claim counts of the target and morph slots when they were bound: a slot claimed again
  // since then belongs to someone else, and the control binds again by name.
  uint32_t targetClaim;
  uint32_t morphClaim;
  // Set when this pass has already tried a pending binding.
  int32_t bindTried;
};

void* controlCreate(void* ignored, HostItemId item);
void controlDestroy(void* instance);
int controlCopy(void* source, void* destination);
int controlNewTime(void* instance, HostItemId item, int frame, double time);
void controlEvaluate(void* instance, HostDisplacementAccess* access);

// The first object in the host's order whose name equals name; 0 when none.
HostItemId findObjectByName(const char* name);
// Binds the instance to its target and morph; success shows as bindState 1.
void bindControl(ControlInstance* instance);
// Fetches the rotation and computes the pass's morph factor.
void updateMorphFactor(ControlInstance* instance);
// Blends p towards the morph point and averages it into the target point's running mean.
void blendPoint(ControlInstance* instance, Position* p);
