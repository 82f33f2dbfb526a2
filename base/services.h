// The host services every handler uses, fetched by each handler activation. Handlers call them
// without a test: the host creates instances of a server only after its activation returned 0.
#pragma once

#include "base/host.h"
#include "base/names.h"

struct HostServices {
  const HostItemInfo* itemInfo;
  const HostObjectInfo* objectInfo;
  const HostMessages* messages;
};

extern HostServices hostServices;
