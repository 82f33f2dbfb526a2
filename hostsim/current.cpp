// Which Host the service functions answer for: the one calling into the module, or else the
// newest live one.
#include <algorithm>
#include <vector>

#include "hostsim/host_internal.h"

namespace hostsim {
namespace {

std::vector<Host*>& liveHosts() {
  static std::vector<Host*> hosts;
  return hosts;
}

Host*& callingHost() {
  static Host* host = nullptr;
  return host;
}

}  // namespace

void registerHost(Host& host) { liveHosts().push_back(&host); }

void unregisterHost(Host& host) {
  std::vector<Host*>& hosts = liveHosts();
  hosts.erase(std::remove(hosts.begin(), hosts.end(), &host), hosts.end());
  if (callingHost() == &host) callingHost() = nullptr;
}

Host* Host::current() {
  if (callingHost()) return callingHost();
  return liveHosts().empty() ? nullptr : liveHosts().back();
}

CallScope::CallScope(Host& host) : saved_(callingHost()) { callingHost() = &host; }

CallScope::~CallScope() { callingHost() = saved_; }

}  // namespace hostsim
