// The host services the emulator offers ("LW Item Info", "LW Object Info", "Info Messages",
// "LWPanelServices") and the desk that keeps what the lookup needs: the services withheld and the
// names an activation asked for.
#pragma once

#include <string>
#include <vector>

#include "base/host.h"

namespace hostsim {

class ServiceDesk {
 public:
  // The lookup function handed to activations; it serves the current Host.
  static HostServiceLookup lookup();

  void withhold(const std::string& name, bool withheld);
  // An activation begins: the names it asks for are noted from here on.
  void startActivation() { lookups_.clear(); }
  const std::vector<std::string>& lookups() const { return lookups_; }

  // The lookup's side: notes the name; false for a withheld service.
  bool offers(const char* name);

 private:
  std::vector<std::string> withheld_;
  std::vector<std::string> lookups_;
};

}  // namespace hostsim
