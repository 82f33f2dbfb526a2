// A small in-process stand-in for the host services, for unit tests that call the plug-in's
// operations directly. Objects get item IDs 1, 2, ... in the order added.
#pragma once

#include <string>
#include <vector>

#include "base/host.h"
#include "base/services.h"
#include "registry/registry.h"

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

// Resets the fake scene and messages, resets the registry (freeing every slot; the next create
// initialises it) and points hostServices at the fake services.
void reset();
// The occupied registry slot at index; std::logic_error (a failed test) when it is free.
RegistrySlot& slot(int index);
HostItemId addObject(const std::string& name, int pointCount, const std::string& file = "");
FakeObject& object(HostItemId item);
std::vector<FakeMessage>& messages();
int warningCount();

// Item IDs as the host hands them out.
inline HostItemId itemId(int n) { return reinterpret_cast<HostItemId>(static_cast<intptr_t>(n)); }

}  // namespace fake
