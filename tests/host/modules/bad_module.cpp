// A module file with one fault, chosen by a define: in how it presents itself to the host, which
// the loader must refuse, or (FAULT_HANDLERS) in its handlers, which the host must not run.
#include "base/host.h"

#ifdef _WIN32
#define TORVI_EXPORT __declspec(dllexport)
#else
#define TORVI_EXPORT __attribute__((visibility("default")))
#endif

namespace {
#ifdef FAULT_NULL_STARTUP
void* startup() { return nullptr; }
#else
void* startup() { return reinterpret_cast<void*>(4); }
#endif
void shutdown(void*) {}

#ifdef FAULT_HANDLERS
// A module the host loads, whose handlers misbehave once applied: one makes no instance, one
// asks for its points in object coordinates, one makes instances on one object only.
int instance = 0;
void* noInstance(void*, HostItemId) { return nullptr; }
void* oneInstance(void*, HostItemId) { return &instance; }
void destroy(void*) {}
void evaluate(void*, HostDisplacementAccess*) {}
int objectCoordinates(void*) { return 0; }

int activateNoInstance(int, HostServiceLookup, void* local, void*) {
  auto* handler = static_cast<HostDisplacementHandler*>(local);
  handler->create = noInstance;
  handler->destroy = destroy;
  return 0;
}
int activateLocalPoints(int, HostServiceLookup, void* local, void*) {
  auto* handler = static_cast<HostDisplacementHandler*>(local);
  handler->create = oneInstance;
  handler->destroy = destroy;
  handler->evaluate = evaluate;
  handler->flags = objectCoordinates;
  return 0;
}

// Makes an instance on the scene's first object only, as a create whose allocation fails would
// elsewhere, and reports as an error any call that hands it no instance.
const HostItemInfo* items = nullptr;
const HostMessages* messages = nullptr;
void complain(const char* what) {
  if (messages) messages->messageError("FirstOnly called without an instance", what);
}
void* firstOnly(void*, HostItemId item) {
  return items && item == items->itemFirst(kItemTypeObject, nullptr) ? &instance : nullptr;
}
void firstOnlyDestroy(void* data) {
  if (!data) complain("destroy");
}
int firstOnlyCopy(void* source, void* destination) {
  if (!source || !destination) complain("copy");
  return 0;
}
int firstOnlyNewTime(void* data, HostItemId, int, double) {
  if (!data) complain("newTime");
  return 0;
}
void firstOnlyEvaluate(void* data, HostDisplacementAccess*) {
  if (!data) complain("evaluate");
}
int worldCoordinates(void*) { return kFlagWorldCoordinates; }

int activateFirstOnly(int, HostServiceLookup lookup, void* local, void*) {
  items = static_cast<const HostItemInfo*>(lookup("LW Item Info", 0));
  messages = static_cast<const HostMessages*>(lookup("Info Messages", 0));
  auto* handler = static_cast<HostDisplacementHandler*>(local);
  handler->create = firstOnly;
  handler->destroy = firstOnlyDestroy;
  handler->copy = firstOnlyCopy;
  handler->newTime = firstOnlyNewTime;
  handler->evaluate = firstOnlyEvaluate;
  handler->flags = worldCoordinates;
  return 0;
}
HostServerRecord servers[] = {{"DisplacementHandler", "NoInstance", activateNoInstance},
                              {"DisplacementHandler", "LocalPoints", activateLocalPoints},
                              {"DisplacementHandler", "FirstOnly", activateFirstOnly},
                              {nullptr, nullptr, nullptr}};
#else
HostServerRecord servers[] = {{nullptr, nullptr, nullptr}};
#endif

#if defined(FAULT_BAD_SYNC)
constexpr uint32_t kSync = 0x19940412;
#else
constexpr uint32_t kSync = kModuleSync;
#endif
#if defined(FAULT_BAD_VERSION)
constexpr uint32_t kVersion = 3;
#else
constexpr uint32_t kVersion = kModuleSystemVersion;
#endif
#if defined(FAULT_BAD_MACHINE)
constexpr uint32_t kMachine = 0x8664;
#else
constexpr uint32_t kMachine = kModuleMachine;
#endif
}  // namespace

extern "C" {
#ifdef FAULT_NO_DESCRIPTOR
// Exports data, but not under the name the host looks for.
TORVI_EXPORT HostModuleDescriptor mod_descrip = {kSync,   kVersion, kMachine,
                                                 startup, shutdown, servers};
#else
TORVI_EXPORT HostModuleDescriptor _mod_descrip = {kSync,   kVersion, kMachine,
                                                  startup, shutdown, servers};
#endif
}
