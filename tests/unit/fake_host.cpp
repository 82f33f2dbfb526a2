/*
 * Stands in for the host application by keeping a list of objects and answering the handlers'
 * queries from it through the function tables in hostServices. Tests fill the list with addObject
 * and alter entries through object(), while messages from the handlers are collected for
 * inspection. All of this is global, so reset() has to run before each test; it installs the
 * tables and empties the registry too.
 */
#include "fake_host.h"

#include <cstdint>
#include <stdexcept>

#include "registry/registry.h"
#include "registry/registry_testing.h"

namespace fake {
namespace {
std::vector<FakeObject> objects;
std::vector<FakeMessage> shown;

// Item ids are list positions plus one, so null becomes index -1 and counts as invalid.
int indexOf(HostItemId item) { return static_cast<int>(reinterpret_cast<intptr_t>(item)) - 1; }
bool valid(HostItemId item) { return indexOf(item) >= 0 && indexOf(item) < int(objects.size()); }

HostItemId first(int type, HostItemId) {
  return type == 0 && !objects.empty() ? itemId(1) : nullptr;
}
HostItemId next(HostItemId item) {
  // The item at index i has id i + 1, so its successor has id i + 2.
  return valid(item) && indexOf(item) + 1 < int(objects.size()) ? itemId(indexOf(item) + 2)
                                                                : nullptr;
}
const char* name(HostItemId item) {
  return valid(item) ? objects[indexOf(item)].name.c_str() : nullptr;
}
void param(HostItemId item, int, double, double out[3]) {
  // Whichever parameter or time is asked for, the answer is the rotation.
  for (int i = 0; i < 3; ++i) out[i] = valid(item) ? objects[indexOf(item)].rotation[i] : 0.0;
}
const char* fileName(HostItemId item) {
  return valid(item) ? objects[indexOf(item)].file.c_str() : nullptr;
}
int pointCount(HostItemId item) { return valid(item) ? objects[indexOf(item)].pointCount : 0; }

void record(const char* kind, const char* a, const char* b) {
  shown.push_back({kind, a ? a : "", b != nullptr, b ? b : ""});
}
void info(const char* a, const char* b) { record("info", a, b); }
void error(const char* a, const char* b) { record("error", a, b); }
void warning(const char* a, const char* b) { record("warning", a, b); }

const HostItemInfo itemInfo = {first,   next,    nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, name,    param};
const HostObjectInfo objectInfo = {fileName, pointCount};
const HostMessages messageFuncs = {info, error, warning};
}  // namespace

void reset() {
  hostServices = {&itemInfo, &objectInfo, &messageFuncs};
  registryResetForTesting();
  objects.clear();
  shown.clear();
}

HostItemId addObject(const std::string& objectName, int count, const std::string& file) {
  objects.push_back({objectName, file, count, {0, 0, 0}});
  return itemId(int(objects.size()));
}

RegistrySlot& slot(int index) {
  RegistrySlot* occupied = registrySlot(index);
  if (!occupied) throw std::logic_error("registry slot " + std::to_string(index) + " is free");
  return *occupied;
}

// The reference ends with the next addObject, which may move the list; at() throws for an unknown
// item.
FakeObject& object(HostItemId item) { return objects.at(indexOf(item)); }
std::vector<FakeMessage>& messages() { return shown; }
int warningCount() {
  int n = 0;
  for (const auto& m : shown) n += m.kind == "warning";
  return n;
}

}  // namespace fake
