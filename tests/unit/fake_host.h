// A small in-process stand-in for the host services, for unit tests that call the plug-in's
// operations directly. Objects get item IDs 1, 2, ... in the order added.
#pragma once

#include <string>
#include <vector>

#include "module/host/host.h"
#include "module/services.h"

namespace fake {

struct FakeObject {
  std::string name;
  std::string file;
  int pointCount = 0;
  double rotation[3] = {0, 0, 0};
};

struct FakeMessage {
  std::string kind;
  std::string line1;
  bool hasLine2 = false;
  std::string line2;
};

// Resets the fake scene and messages, re-initialises the registry (freeing every slot) and
// points hostServices at the fake services.
void reset();
HostItemId addObject(const std::string& name, int pointCount, const std::string& file = "");
FakeObject& object(HostItemId item);
std::vector<FakeMessage>& messages();
int warningCount();

// Item IDs as the host hands them out.
inline HostItemId itemId(int n) { return reinterpret_cast<HostItemId>(static_cast<intptr_t>(n)); }

}  // namespace fake
