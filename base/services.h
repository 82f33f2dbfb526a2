// The host services every handler uses, fetched by each handler activation. Handlers call them
// without a test: the host creates instances of a server only after its activation returned 0.
#pragma once

#include "base/host.h"

struct HostServices {
  const HostItemInfo* itemInfo;
  const HostObjectInfo* objectInfo;
  const HostMessages* messages;
};

extern HostServices hostServices;

inline constexpr int kNameLength = 80;  // name fields: at most 79 characters and a NUL

// Copies at most 79 characters of source into an 80-byte field and ends it with a NUL. A null
// source (the host gave no name) stores "none".
void copyName(char (&field)[kNameLength], const char* source);
