// What the plug-in holds of a scene before its first frame, as torvi-check derives it: the
// settings each TorviControl holds, and which of the module's slots each handler claims.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/scene/scene.h"

namespace torvi::tools::check {

// What the plug-in holds of a name or a line: its scene lines pass through an 80-byte buffer.
inline constexpr size_t kNameLength = 79;
inline constexpr int kSlotCount = 50;
// A fresh TorviControl's angle at full.
inline constexpr double kDefaultFull = 1.5709547914121138;
// The name a setting holds while nothing is set.
inline const std::string kUnset = "none";

// A name or line as the plug-in holds it: up to its first NUL, at most kNameLength characters.
std::string heldName(const std::string& name);

// The settings a TorviControl holds before its first frame: its lines as its load reads them,
// then what its panel changed.
struct Settings {
  std::string target = kUnset, morph = kUnset;
  int axis = 2;
  double zero = 0, full = kDefaultFull, strength = 1;
  std::string from = "its defaults";
  // Items the panel picked: the binding then takes them as they are, without a name lookup.
  std::optional<int> targetItem, morphItem;
};

Settings settingsOf(const Scene& scene, const PluginSpec& plugin);

// Who holds which of the module's slots once the first frame has run: every TorviPoints claims
// one when it is created, in the scene's object order; every TorviMorph at its first evaluate,
// in the evaluation order.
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
