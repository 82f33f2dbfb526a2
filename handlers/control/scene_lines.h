// TorviControl's six scene lines: target name, morph name, axis, the two angles (radians) and
// the strength (a fraction).
#pragma once

#include "base/host.h"

int controlSave(void* instance, const HostSaveState* state);
int controlLoad(void* instance, const HostLoadState* state);
