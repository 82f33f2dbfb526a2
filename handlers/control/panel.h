// The TorviControl settings panel, the module's "DisplacementInterface" server.
#pragma once

#include "base/host.h"

// local is the ControlInstance edited. 0 when the panel was shown and closed, 2 when a host
// service is missing.
int activateTorviControlPanel(int version, HostServiceLookup lookup, void* local, void* serverData);
