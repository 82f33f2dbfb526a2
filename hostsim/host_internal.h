// What the emulator's own files share and its users need not see: item IDs, which Host is
// current, and the service records.
#pragma once

#include <cstdint>

#include "base/host.h"
#include "hostsim/hostsim.h"

namespace hostsim {

// Item IDs are small non-zero numbers from here, in the order the objects were added.
inline constexpr intptr_t kFirstItem = 0x1000;

inline size_t indexOf(HostItemId item) {
  return static_cast<size_t>(reinterpret_cast<intptr_t>(item) - kFirstItem);
}

// The live hosts, newest last; Host::current() answers from them. Every Host registers itself
// for its lifetime.
void registerHost(Host& host);
void unregisterHost(Host& host);

// Makes a host the current one while it calls into the module, so services answer from the
// scene of the host that made the call even when another Host was constructed later.
class CallScope {
 public:
  explicit CallScope(Host& host);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  Host* saved_;
};

// "LWPanelServices", served to the module by the lookup.
HostPanelServices* panelServices();

}  // namespace hostsim
