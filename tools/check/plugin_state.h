// What the plug-in holds of a scene before its first frame, as torvi-check derives it: the
// settings each TorviControl holds, and which of the module's slots each handler claims.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/names.h"
#include "registry/registry.h"
#include "settings/control_settings.h"
#include "tools/scene/scene.h"

namespace torvi::tools::check {

// The most characters of a name the plug-in holds, and the module's slots: the plug-in's own.
inline constexpr size_t kNameCharacters = size_t(kNameLength) - 1;
inline constexpr int kSlotCount = kRegistrySlots;
// The name a setting holds while nothing is set.
inline const std::string kUnset = "none";

// A name as the plug-in holds it: up to its first NUL, at most kNameCharacters characters.
std::string heldName(const std::string& name);

// The settings a TorviControl holds before its first frame: its lines as its load reads them,
// then what its panel changed.
struct Settings {
  std::string target = kUnset, morph = kUnset;
  int axis = kAxisBank;
  double zero = 0, full = kDefaultAngleAtFull, strength = 1;
  std::string from = "its defaults";
  // Items the panel picked: the binding then takes them as they are, without a name lookup.
  std::optional<int> targetItem, morphItem;
};

Settings settingsOf(const Scene& scene, const PluginSpec& plugin);

// Who holds which of the module's slots once the first frame has run, in the order the plug-in's
// slot owners claim them (settings/servers.h): those that claim at once as the scene loads, in
// the scene's object order; then those that claim at their first evaluate, in the evaluation
// order.
struct Claim {
  int object = -1;
  size_t plugin = 0;
  std::string server;
  int slot = -1;  // -1: none was left
};

std::vector<Claim> claimSlots(const Scene& scene);

// The claim a held name finds: the highest slot of that name, as the registry's lookup gives
// it; none when no slot holds that name.
std::optional<size_t> findSlot(const Scene& scene, const std::vector<Claim>& claims,
                               const std::string& name);

}  // namespace torvi::tools::check
