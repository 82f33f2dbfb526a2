// A module file with one fault in how it presents itself to the host, chosen by a define: the
// loader must refuse each of them.
#include "module/host/host.h"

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
HostServerRecord servers[] = {{nullptr, nullptr, nullptr}};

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
